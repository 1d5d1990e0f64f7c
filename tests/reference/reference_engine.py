"""Slow, plain reference model of adaptiveToneMap, used as a test oracle.

Written independently of the C++ engine so that a shared mistake is unlikely;
each function mirrors one named step of the engine and favours being obviously
right over being fast. Only the 64 x 64 base tone table is taken as input,
because its exact bytes are a property of the product, not of the algorithm.

Standard library only (runs wherever the test suite runs).
"""

import math

# Otsu's class-weight guard: 2^-23 and 1 - 2^-23, both exact doubles.
EPSILON = 2.0 ** -23
ONE_MINUS_EPSILON = 1.0 - EPSILON

TABLE_SIZE = 64
SURFACE_SIZE = 256
TILE = 200
TILE_STEP = 100
LOW_SPREAD_LIMIT = 20


# ---------------------------------------------------------------------------
# Per-pixel passes


def build_luma(work, width, height):
    """Grey value of every pixel: truncated mean of its three colour bytes."""
    if width <= 0 or height <= 0:
        return bytearray()
    return bytearray((a + b + c) // 3 for a, b, c in zip(work[0::4], work[1::4], work[2::4]))


def apply_tone_surface(surface, work, thresholds, width, height):
    """Every colour byte through the surface row of its own pixel's threshold."""
    if width <= 0 or height <= 0:
        return
    rows = [bytes(surface[t * SURFACE_SIZE:(t + 1) * SURFACE_SIZE]) for t in range(SURFACE_SIZE)]
    for i in range(width * height):
        row = rows[thresholds[i]]
        base = 4 * i
        # Each byte is looked up from its own value before the pass.
        work[base + 2] = row[work[base + 2]]
        work[base + 1] = row[work[base + 1]]
        work[base + 0] = row[work[base + 0]]


# ---------------------------------------------------------------------------
# Histogram statistics


def histogram_of(values):
    h = [0] * 256
    for v in values:
        h[v] += 1
    return h


def channel_levels(height, width, work):
    """Black and white point shared by the three colour bytes: (black, white)."""
    n = width * height if width > 0 and height > 0 else 0
    histograms = [histogram_of(work[ch:4 * n:4]) for ch in range(3)]
    clip = (n & 0xFFFFFFFF) // 200

    def low_point(h):
        total = 0
        for k in range(0, 25):
            total += h[k]
            if total > clip:  # strictly greater: the levels walk
                return k
        return 25

    def high_point(h):
        total = 0
        for k in range(255, 230, -1):
            total += h[k]
            if total > clip:
                return k
        return 230

    black = min(low_point(h) for h in histograms)
    white = max(high_point(h) for h in histograms)
    if black <= 2:
        black = 0
    if white >= 253:
        white = 255
    return black, white


def otsu_threshold(h, total):
    """Last bin of the dark class, by maximal between-class variance.

    Every quantity is a Python float (an IEEE double) and every operation is
    written in the engine's order so that each intermediate rounds the same.
    """
    inv = 1.0 / total if total != 0 else math.inf
    s = 0
    for k in range(256):
        s += k * h[k]
    mean = float(s) * inv
    q = 0.0
    m = 0.0
    best = 0.0
    result = 0
    for k in range(256):
        p = float(h[k]) * inv
        m = m * q
        q = q + p
        r = 1.0 - q
        if q < EPSILON or r < EPSILON or q > ONE_MINUS_EPSILON or r > ONE_MINUS_EPSILON:
            continue  # m keeps the product of the line above
        m = (m + float(k) * p) / q
        m2 = (mean - q * m) / r
        d = m - m2
        sigma = ((r * q) * d) * d
        if sigma > best:
            best = sigma
            result = k
    return result


def histogram_spread(h, total):
    """Distance between the darkest and the lightest percent, at least 1."""
    tail = (total & 0xFFFFFFFF) // 100
    if tail == 0:
        tail = 1
    low = 255
    running = 0
    for k in range(0, 255):
        running += h[k]
        if running >= tail:  # reaching the tail suffices: the spread walk
            low = k
            break
    high = -1
    running = 0
    for k in range(255, -1, -1):
        running += h[k]
        if running >= tail:
            high = k
            break
    spread = high - low
    return spread if spread >= 1 else 1


# ---------------------------------------------------------------------------
# Tone surface


def levels_map(black, white):
    out = bytearray(256)
    for i in range(256):
        if i < black:
            out[i] = 0
        elif i < white:
            out[i] = ((i - black) * 255) // (white - black)
        else:
            out[i] = 255
    return out


def resample_bilinear(src_rows, src, src_cols, dst_cols, dst_rows):
    """10-bit fixed-point bilinear resampling; returns dst_rows x dst_cols bytes."""
    out = bytearray(max(dst_cols, 0) * max(dst_rows, 0))
    if dst_cols <= 0 or dst_rows <= 0:
        return out
    # Column positions do not depend on the row.
    columns = []
    for j in range(dst_cols):
        col_pos = (j * 1024 * src_cols) // dst_cols
        sc = col_pos >> 10
        fx = col_pos & 1023
        sc_next = sc + 1 if sc < src_cols - 1 else sc
        columns.append((sc, sc_next, fx))
    for i in range(dst_rows):
        row_pos = (i * 1024 * src_rows) // dst_rows
        sr = row_pos >> 10
        fy = row_pos & 1023
        upper = src[sr * src_cols:(sr + 1) * src_cols]
        lower_row = sr + 1 if sr < src_rows - 1 else sr
        lower = src[lower_row * src_cols:(lower_row + 1) * src_cols]
        base = i * dst_cols
        for j, (sc, sc_next, fx) in enumerate(columns):
            e = upper[sc]
            g = lower[sc]
            f = upper[sc_next]
            h = lower[sc_next]
            value = ((1024 - fy) * (1024 - fx) * e + (1024 - fy) * fx * f
                     + fy * (1024 - fx) * g + fy * fx * h) >> 20
            out[base + j] = value
    return out


# ---------------------------------------------------------------------------
# Tile grid


def band_count(length):
    if length <= TILE:
        return 1
    return length // TILE_STEP - 1 + (1 if length % TILE_STEP else 0)


def band(k, length):
    """Inclusive (start, end) of band k along an axis of the given length."""
    start = TILE_STEP * k
    end = start + TILE - 1
    if end >= length:
        end = length - 1
        start = max(length - TILE, 0)
    return start, end


def fill_threshold_grid(luma, width, height, global_threshold, details=None):
    grid_cols = band_count(width)
    grid_rows = band_count(height)
    grid = bytearray(grid_rows * grid_cols)
    for r in range(grid_rows):
        y0, y1 = band(r, height)
        for c in range(grid_cols):
            x0, x1 = band(c, width)
            h = [0] * 256
            for y in range(y0, y1 + 1):
                for v in luma[y * width + x0:y * width + x1 + 1]:
                    h[v] += 1
            n = (x1 - x0 + 1) * (y1 - y0 + 1)
            spread = histogram_spread(h, n)
            if spread <= LOW_SPREAD_LIMIT:
                cell = global_threshold
                own = None
            else:
                own = otsu_threshold(h, n)
                cell = own  # not remapped by the levels
            grid[r * grid_cols + c] = cell
            if details is not None:
                details.append({"cell": (r, c), "rows": (y0, y1), "cols": (x0, x1),
                                "spread": spread, "own_otsu": own, "value": cell})
    return grid, grid_cols, grid_rows


def box_smooth_grid(grid, grid_cols, grid_rows):
    """Clipped 5 x 5 box mean through an integral image, in place."""
    if grid_cols == 1 or grid_rows == 1:
        return 0
    s = [[0] * grid_cols for _ in range(grid_rows)]

    def at(r, c):
        return s[r][c] if r >= 0 and c >= 0 else 0

    for r in range(grid_rows):
        for c in range(grid_cols):
            s[r][c] = grid[r * grid_cols + c] + at(r, c - 1) + at(r - 1, c) - at(r - 1, c - 1)
    for r in range(grid_rows):
        r0 = max(r - 2, 0)
        r1 = min(r + 2, grid_rows - 1)
        for c in range(grid_cols):
            c0 = max(c - 2, 0)
            c1 = min(c + 2, grid_cols - 1)
            total = at(r1, c1) - at(r0 - 1, c1) - at(r1, c0 - 1) + at(r0 - 1, c0 - 1)
            grid[r * grid_cols + c] = total // ((r1 - r0 + 1) * (c1 - c0 + 1))
    return 0


# ---------------------------------------------------------------------------
# Driver


def adaptive_tone_map(work, width, height, base_table, trace=None):
    """Maps the colour bytes of `work` (a bytearray) in place; returns 0.

    `trace`, when a dict, receives the intermediate values for diagnostics.
    """
    if width <= 0 or height <= 0:
        return 0
    luma = build_luma(work, width, height)
    black, white = channel_levels(height, width, work)
    global_threshold = otsu_threshold(histogram_of(luma), width * height)
    global_unremapped = global_threshold
    table_copy = bytearray(base_table)
    if black != 0 or white != 255:
        remap = levels_map(black, white)
        table_copy = bytearray(remap[e] for e in table_copy)
        global_threshold = remap[global_threshold]
    surface = resample_bilinear(TABLE_SIZE, table_copy, TABLE_SIZE, SURFACE_SIZE, SURFACE_SIZE)
    tiles = [] if trace is not None else None
    grid, grid_cols, grid_rows = fill_threshold_grid(luma, width, height, global_threshold, tiles)
    raw_grid = bytes(grid)
    box_smooth_grid(grid, grid_cols, grid_rows)
    thresholds = resample_bilinear(grid_rows, grid, grid_cols, width, height)
    if trace is not None:
        trace.update({
            "luma": luma, "black": black, "white": white,
            "global_otsu": global_unremapped, "global_threshold": global_threshold,
            "table_copy": bytes(table_copy), "surface": bytes(surface),
            "grid_cols": grid_cols, "grid_rows": grid_rows, "tiles": tiles,
            "raw_grid": raw_grid, "smoothed_grid": bytes(grid), "thresholds": thresholds,
        })
    apply_tone_surface(surface, work, thresholds, width, height)
    return 0
