"""CIE L*a*b* of 8-bit sRGB pixels, computed here from the published formulas
(IEC 61966-2-1 for sRGB, CIE 15 for L*a*b*), in the ICC's connection space:
D50 white, reached from sRGB's D65 by the Bradford adaptation. So the
command's colour conversion (Little CMS) is checked by maths of its own.
Standard library only."""
import math

# sRGB primaries to XYZ (D65), IEC 61966-2-1.
_SRGB = ((0.4124, 0.3576, 0.1805), (0.2126, 0.7152, 0.0722), (0.0193, 0.1192, 0.9505))
_BRADFORD = ((0.8951, 0.2664, -0.1614), (-0.7502, 1.7135, 0.0367), (0.0389, -0.0685, 1.0296))
_D65 = tuple(sum(row) for row in _SRGB)
_D50 = (0.9642, 1.0, 0.8249)


def _times(m, v):
    return tuple(sum(m[i][k] * v[k] for k in range(3)) for i in range(3))


def _product(a, b):
    return tuple(tuple(sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)) for i in range(3))


def _inverse(m):
    (a, b, c), (d, e, f), (g, h, i) = m
    det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g)
    return ((e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det), \
        ((f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det), \
        ((d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det)


def _adapted():
    """sRGB to XYZ under D50: Bradford's cone responses scaled from the one white to the other."""
    cone65, cone50 = _times(_BRADFORD, _D65), _times(_BRADFORD, _D50)
    scale = tuple(tuple(cone50[i] / cone65[i] if i == j else 0.0 for j in range(3)) for i in range(3))
    return _product(_inverse(_BRADFORD), _product(scale, _product(_BRADFORD, _SRGB)))


_TO_XYZ = _adapted()
_WHITE = _D50


def _linear(byte):
    v = byte / 255.0
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


_LINEAR = [_linear(b) for b in range(256)]


def _f(t):
    return math.copysign(abs(t) ** (1.0 / 3.0), t) if t > 216.0 / 24389.0 else (24389.0 / 27.0 * t + 16.0) / 116.0


def lab(rgb):
    """L*, a*, b* of one pixel (three bytes)."""
    r, g, b = (_LINEAR[c] for c in rgb)
    fx, fy, fz = (_f((m[0] * r + m[1] * g + m[2] * b) / w) for m, w in zip(_TO_XYZ, _WHITE))
    return 116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)


def pixels_lab(data):
    """L*a*b* of every pixel of packed RGB bytes."""
    return [lab(data[i:i + 3]) for i in range(0, len(data), 3)]


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def colour_change(before, after, least_chroma=8.0):
    """How the colour of `after` differs from `before` (packed RGB bytes of one
    size): the ratio of mean chroma, and the median absolute hue change in
    degrees over pixels colourful enough for a hue to mean something."""
    first, second = pixels_lab(before), pixels_lab(after)
    chroma = [(math.hypot(p[1], p[2]), math.hypot(q[1], q[2])) for p, q in zip(first, second)]
    ratio = sum(c for _, c in chroma) / max(1e-9, sum(c for c, _ in chroma))
    turns = []
    for p, q, (c0, c1) in zip(first, second, chroma):
        if c0 < least_chroma or c1 < least_chroma:
            continue
        turn = math.degrees(math.atan2(q[2], q[1]) - math.atan2(p[2], p[1]))
        turns.append(abs((turn + 180.0) % 360.0 - 180.0))
    return ratio, median(turns) if turns else 0.0


def mean_lightness(data):
    return sum(p[0] for p in pixels_lab(data)) / (len(data) // 3)
