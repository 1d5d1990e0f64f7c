#!/usr/bin/env python3
"""Compares the engine with the reference model byte for byte.

Makes deterministic test images (pages, photographs, ramps, noise, fixtures
around the tile, spread and levels boundaries), runs each through
quenta-engine-cli and through reference_engine.py, and fails on the first
differing byte with the model's intermediate values at that pixel, so that a
mismatch can be traced to one step of the pipeline without a debugger.

With --through-plugin, a few pictures go through the plug-in library instead,
as a host script calls it (plugin_raw.lua run by the given host command), so
that the shipped library, the Windows DLL under Wine included, is held against
the same model.

Usage: compare_engine.py --cli PATH [--full] [--only SUBSTRING] [--keep DIR] [--keep-going]
       compare_engine.py --through-plugin "HOST-COMMAND..." [--only SUBSTRING] [--keep DIR] [--keep-going]
"""

import argparse
import hashlib
import math
import pathlib
import re
import shlex
import struct
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import reference_engine as ref  # noqa: E402

TABLE_SOURCE = HERE.parent.parent / "engine" / "base_tone_table.cpp"

# The facts about the tone table that the product fixes; the other rows only follow the curves.
sys.path.insert(0, str(HERE.parent.parent / "scripts"))
import tone_table_facts  # noqa: E402

TABLE_FACTS = tone_table_facts.load()
LISTED_ROWS = TABLE_FACTS.listed_rows
CURVE_EXACT_ROWS = TABLE_FACTS.exact_rows
COLUMN_RISES = TABLE_FACTS.column_rises  # (upper row, column) of the two allowed rises


class Failure(Exception):
    pass


# ---------------------------------------------------------------------------
# The base tone table, read as data


def load_base_table(path=TABLE_SOURCE):
    """Rows of the compiled table, taken from its '/* r */ v, v, ...' lines."""
    rows = {}
    for line in path.read_text().splitlines():
        m = re.match(r"\s*/\*\s*(\d+)\s*\*/(.*)$", line)
        if m:
            rows[int(m.group(1))] = [int(v) for v in re.findall(r"\d+", m.group(2))]
    if sorted(rows) != list(range(64)) or any(len(r) != 64 for r in rows.values()):
        raise Failure(f"{path}: expected 64 rows of 64 values")
    return bytes(v for r in range(64) for v in rows[r])


def curve_value(r, c):
    """floor(255 * y) of the tone curve sampled at the centre of band (r, c)."""
    t = (4 * r + 1.5) / 255.0
    x = (4 * c + 1.5) / 255.0
    p = max(1.0 / 3.0, 2.0 * t / 3.0)
    q = min(2.0 / 3.0, (1.0 + 2.0 * t) / 3.0)
    lo, hi = 0.0, 1.0
    for _ in range(200):
        u = (lo + hi) / 2.0
        xu = 3 * p * u * (1 - u) ** 2 + 3 * q * u * u * (1 - u) + u ** 3
        if xu < x:
            lo = u
        else:
            hi = u
    u = (lo + hi) / 2.0
    return math.floor(255.0 * (3 * u * u - 2 * u ** 3))


def check_base_table(table):
    """Hard checks on the table we are handed, plus its agreement with the curves."""
    cell = lambda r, c: table[64 * r + c]  # noqa: E731
    problems = []
    for r, want in LISTED_ROWS.items():
        got = [cell(r, c) for c in range(64)]
        if got != want:
            problems.append(f"row {r} differs from the listed row: {got}")
    for r in range(64):
        for c in range(64):
            if cell(63 - r, 63 - c) != 254 - cell(r, c):
                problems.append(f"not point-symmetric at ({r}, {c})")
    for r in range(64):
        row = [cell(r, c) for c in range(64)]
        if any(a > b for a, b in zip(row, row[1:])):
            problems.append(f"row {r} decreases")
        if row[0] or row[1] or row[62] != 254 or row[63] != 254 or max(row) > 254:
            problems.append(f"row {r}: wrong end columns or an entry above 254")
        cut = math.floor(23.625 + r / 4)
        if max(row[:cut + 1]) > 127 or row[cut + 1] <= 127:
            problems.append(f"row {r}: the middle output is not crossed after column {cut}")
        step = max(b - a for a, b in zip(row, row[1:]))
        if (30 <= r <= 33 and step != 6) or ((r <= 2 or r >= 61) and step != 9):
            problems.append(f"row {r}: largest step {step}")
    for r in range(63):
        for c in range(64):
            if cell(r + 1, c) > cell(r, c) and (r, c) not in COLUMN_RISES:
                problems.append(f"column {c} rises from row {r} to {r + 1}")
    for r, c in COLUMN_RISES:
        if cell(r + 1, c) != cell(r, c) + 1:
            problems.append(f"expected rise of one level in column {c} from row {r}")
    for r in range(64):
        diffs = [c for c in range(64) if cell(r, c) != curve_value(r, c)]
        far = [c for c in diffs if abs(cell(r, c) - curve_value(r, c)) > 1]
        if far or len(diffs) > 8 or (r in CURVE_EXACT_ROWS and diffs):
            problems.append(f"row {r}: off the tone curve in columns {diffs}")
    if problems:
        raise Failure("base tone table:\n  " + "\n  ".join(problems[:20]))


# ---------------------------------------------------------------------------
# Worked examples the model must reproduce before it is trusted as an oracle


def check_model():
    def hist(pairs):
        h = [0] * 256
        for k, n in pairs:
            h[k] += n
        return h

    cases = [
        ("luma 10,20,31", ref.build_luma(bytes([10, 20, 31, 0]), 1, 1)[0], 20),
        ("luma 255,255,254", ref.build_luma(bytes([255, 255, 254, 0]), 1, 1)[0], 254),
        ("levels of flat 128", ref.channel_levels(10, 30, bytes([128] * 1200)), (25, 230)),
        ("otsu 500/500", ref.otsu_threshold(hist([(10, 500), (200, 500)]), 1000), 10),
        ("otsu 300/700", ref.otsu_threshold(hist([(10, 300), (200, 700)]), 1000), 10),
        ("otsu flat", ref.otsu_threshold([1] * 256, 256), 127),
        ("otsu single", ref.otsu_threshold(hist([(77, 40)]), 40), 0),
        ("spread single", ref.histogram_spread(hist([(77, 40)]), 40), 1),
        ("spread halves", ref.histogram_spread(hist([(10, 50), (200, 50)]), 100), 190),
        ("spread flat", ref.histogram_spread([1] * 256, 256), 253),
        ("spread empty", ref.histogram_spread([0] * 256, 0), 1),
        ("levels map", [ref.levels_map(25, 230)[i] for i in (0, 25, 100, 229, 230, 255)],
         [0, 0, 93, 253, 255, 255]),
        ("resample 2x2 to 4x1", list(ref.resample_bilinear(2, bytes([0, 255, 0, 255]), 2, 4, 1)),
         [0, 127, 255, 255]),
        ("resample halfway 0/1 and 10/20",
         list(ref.resample_bilinear(1, bytes([0, 1]), 2, 4, 1))[1:2]
         + list(ref.resample_bilinear(1, bytes([10, 20]), 2, 4, 1))[1:2], [0, 15]),
        ("bands", [[ref.band(k, L) for k in range(ref.band_count(L))] for L in (250, 301)],
         [[(0, 199), (50, 249)], [(0, 199), (100, 299), (101, 300)]]),
        ("band counts", [ref.band_count(L) for L in (1, 100, 200, 201, 250, 300, 301, 400, 901, 1000)],
         [1, 1, 1, 2, 2, 2, 3, 3, 9, 9]),
    ]
    grid = bytearray([100, 200, 50, 60])
    ref.box_smooth_grid(grid, 2, 2)
    cases.append(("smooth 2x2", list(grid), [102] * 4))
    for name, got, want in cases:
        if got != want:
            raise Failure(f"model self-check '{name}': got {got}, want {want}")


# ---------------------------------------------------------------------------
# Deterministic images


def noise_bytes(seed, count):
    """Reproducible noise on every platform and Python version (SHA-256 in counter mode)."""
    blocks = []
    for n in range((count + 31) // 32):
        blocks.append(hashlib.sha256(b"%d:%d" % (seed, n)).digest())
    return b"".join(blocks)[:count]


def clamp(v):
    return 0 if v < 0 else 255 if v > 255 else int(v)


def make_image(width, height, pixel, seed):
    """pixel(x, y, noise) -> (b0, b1, b2), noise being 4 random bytes of the pixel;
    byte 3 carries a pattern that the engine must keep."""
    n = max(width, 0) * max(height, 0)
    noise = noise_bytes(seed, 4 * n)
    keep = noise_bytes(seed + 1000, n)
    work = bytearray(4 * n)
    i = 0
    for y in range(height):
        for x in range(width):
            b0, b1, b2 = pixel(x, y, noise[4 * i:4 * i + 4])
            work[4 * i] = clamp(b0)
            work[4 * i + 1] = clamp(b1)
            work[4 * i + 2] = clamp(b2)
            work[4 * i + 3] = keep[i]
            i += 1
    return work


def with_full_levels(pixel, width, height):
    """Adds a black rule at the start and a white rule at the end of the longer
    axis, so that the levels come out as 0 and 255."""
    along_x = width >= height
    length = width if along_x else height
    rule = max(1, length // 40)

    def framed(x, y, nz):
        pos = x if along_x else y
        if pos < rule:
            return (0, 1, 0)
        if pos >= length - rule:
            return (255, 254, 255)
        return pixel(x, y, nz)
    return framed


def plain_page(w, h):
    return lambda x, y, nz: (233 + nz[0] % 5 - 2, 232 + nz[1] % 5 - 2, 232 + nz[2] % 5 - 2)


def two_level(w, h):
    def px(x, y, nz):
        dark = ((x * 3 // w) + (y * 2 // h)) % 2 == 0
        return (40, 46, 35) if dark else (200, 206, 194)
    return px


def ramp(w, h):
    span = max(w + h - 2, 1)

    def px(x, y, nz):
        v = 30 + (190 * (x + y)) // span
        return (v, v + 3, v + 6)
    return px


def noise(w, h):
    return lambda x, y, nz: (10 + nz[0] % 236, 10 + nz[1] % 236, 10 + nz[2] % 236)


def full_noise(w, h):
    return lambda x, y, nz: (nz[0], nz[1], nz[2])


def photo(w, h):
    """Smooth light falloff, fine texture, a bright window and a dark object."""
    def px(x, y, nz):
        u = x / w
        v = y / h
        light = 0.55 + 0.35 * math.sin(2.1 * u + 0.7) * math.cos(1.3 * v - 0.4)
        base = 40 + 170 * light + nz[0] % 17 - 8
        if (u - 0.3) ** 2 + (v - 0.6) ** 2 < 0.04:
            base = 25 + nz[1] % 11
        if 0.6 < u < 0.85 and 0.15 < v < 0.45:
            base = 225 + nz[2] % 9
        return (base * 1.05, base, base * 0.9 + 8)
    return px


def text_page(w, h):
    """Dark strokes in lines of text on paper under uneven light."""
    glyphs = noise_bytes(7, 4096)

    def px(x, y, nz):
        light = 185 + 45 * math.cos(3.0 * x / w - 1.0) * math.sin(2.0 * y / h + 0.5)
        paper = light + nz[0] % 7 - 3
        line, in_line = divmod(y, 18)
        glyph, in_glyph = divmod(x, 9)
        shape = glyphs[(glyph * 31 + line * 17) % 4096]
        ink = 3 <= in_line <= 13 and in_glyph in (2, 3) and shape % 5 != 0
        ink = ink or (in_line in (3, 8, 13) and 2 <= in_glyph <= 6 and shape % 3 == 0)
        if ink:
            return (paper * 0.22, paper * 0.2, paper * 0.25)
        return (paper, paper - 4, paper - 12)
    return px


def spread_fixture(step):
    """Single tile of two grey levels 'step' apart: spread exactly 'step'."""
    return lambda w, h: (lambda x, y, nz: (100 + step if (x + y) % 2 else 100,) * 3)


def levels_fixture(low, high):
    """Grey page with 1% of the pixels at 'low' and 1% at 'high'."""
    def make(w, h):
        def px(x, y, nz):
            k = (nz[0] * 256 + nz[1]) % 100
            return (low,) * 3 if k == 0 else (high,) * 3 if k == 1 else (128, 130, 126)
        return px
    return make


def tail_fixture(w, h):
    """Exactly 1% of the tile at 80, the rest at 100 and 110: the spread is 30
    when reaching the tail stops the walk and 10 when it has to be passed."""
    n = w * h

    def px(x, y, nz):
        i = y * w + x
        return (80,) * 3 if i < n // 100 else (100,) * 3 if i % 2 else (110,) * 3
    return px


def otsu_tie_fixture(first, gap):
    """Three equal thirds at first, first + gap, first + 2 gap: the two splits
    have the same variance in exact arithmetic, so only the rounding of the
    written order of operations decides which one wins."""
    levels = (first, first + gap, first + 2 * gap)
    return lambda w, h: (lambda x, y, nz: (levels[(3 * (y * w + x)) // (w * h)],) * 3)


def otsu_levels_fixture(seed):
    """A few grey levels in random proportions: Otsu on awkward histograms."""
    rnd = noise_bytes(seed, 64)
    count = 3 + rnd[0] % 5
    levels = sorted({rnd[1 + k] for k in range(count)})
    weights = [1 + rnd[20 + k] for k in range(len(levels))]
    cut = [sum(weights[:k + 1]) for k in range(len(weights))]

    def make(w, h):
        def px(x, y, nz):
            pick = (nz[0] * 256 + nz[1]) % cut[-1]
            level = levels[next(k for k, c in enumerate(cut) if pick < c)]
            return (level, level, level)
        return px
    return make


KINDS = {
    "plain_page": plain_page,
    "two_level": two_level,
    "ramp": ramp,
    "noise": noise,
    "photo": photo,
    "text_page": text_page,
}
FULL_KINDS = {"noise": full_noise}  # natural full-range form instead of the rules

SMALL_SIZES = [(1, 1), (79, 80), (80, 79), (100, 101), (199, 200), (201, 299), (300, 301), (301, 97)]
LARGE_SIZES = [(640, 480)]
EXTRA_SIZES = [(2, 3), (200, 200), (250, 1), (1, 250), (401, 1001), (1000, 750)]
# Long thin images: with some 200 bands on one axis, j x 1024 x bands passes 2^31,
# so a position computed in 32 bits shows here.
THIN_SIZES = [(20000, 1), (1, 20000), (12000, 7)]


def cases(full):
    """(name, width, height, pixel factory, levels) of every comparison to run."""
    out = []
    sizes = SMALL_SIZES + (LARGE_SIZES + EXTRA_SIZES if full else [])
    for (w, h) in sizes:
        for kind, factory in KINDS.items():
            for levels in ("inner", "full"):
                out.append((f"{kind}/{levels}", w, h, factory, levels))
    if not full:
        # The large size once per kind, alternating the levels so both are seen.
        for n, (kind, factory) in enumerate(KINDS.items()):
            levels = ("inner", "full")[n % 2]
            out.append((f"{kind}/{levels}", 640, 480, factory, levels))
    for (w, h) in THIN_SIZES:
        for kind in ("photo", "text_page"):
            out.append((f"{kind}/full", w, h, KINDS[kind], "full"))
    out.append(("spread_tail", 200, 200, tail_fixture, "inner"))
    for step in (20, 21):
        out.append((f"spread_{step}", 200, 200, spread_fixture(step), "inner"))
    # The last three split differently when the dark-class moment is kept instead
    # of its mean: equivalent in exact arithmetic, not in doubles.
    for first, gap in ((20, 100), (10, 37), (33, 61), (0, 127), (1, 3), (100, 11), (8, 17), (23, 83), (29, 71)):
        out.append((f"otsu_tie_{first}_{gap}", 90, 60, otsu_tie_fixture(first, gap), "inner"))
    for n in range(40 if full else 12):
        out.append((f"otsu_levels_{n}", 97, 61, otsu_levels_fixture(n), "inner"))
    for low, high in ((2, 253), (3, 252), (1, 254), (24, 231)):
        out.append((f"levels_{low}_{high}", 150, 150, levels_fixture(low, high), "inner"))
    return out


def build(name, w, h, factory, levels, seed):
    kind = name.split("/")[0]
    if levels == "full" and kind in FULL_KINDS:
        return make_image(w, h, FULL_KINDS[kind](w, h), seed)
    pixel = factory(w, h)
    if levels == "full":
        pixel = with_full_levels(pixel, w, h)
    return make_image(w, h, pixel, seed)


# ---------------------------------------------------------------------------
# Running the engine


def write_image(path, work, w, h):
    path.write_bytes(b"QWI1" + struct.pack("<ii", w, h) + bytes(work))


def run_engine(cli, work, w, h, folder, tag):
    """cli: the command that maps IN to OUT, as a list (quenta-engine-cli, or a host running plugin_raw.lua)."""
    src = folder / f"{tag}.in.qwi"
    dst = folder / f"{tag}.out.qwi"
    write_image(src, work, w, h)
    proc = subprocess.run(cli + [str(src), str(dst)], capture_output=True, text=True)
    if proc.returncode != 0:
        raise Failure(f"{tag}: {shlex.join(cli)} exited {proc.returncode}: {proc.stderr.strip()}")
    # A host prints its start-up line before the script's own.
    m = re.search(r"^result (-?\d+)\s*\Z", proc.stdout, re.MULTILINE)
    if not m:
        raise Failure(f"{tag}: unexpected output {proc.stdout!r}")
    data = dst.read_bytes()
    if data[:4] != b"QWI1" or struct.unpack("<ii", data[4:12]) != (w, h):
        raise Failure(f"{tag}: bad result header")
    return int(m.group(1)), bytearray(data[12:])


def describe_difference(tag, w, h, source, expected, got, trace, table):
    diffs = [i for i in range(len(expected)) if expected[i] != got[i]]
    first = diffs[0]
    pixel, channel = divmod(first, 4)
    y, x = divmod(pixel, w)
    lines = [f"{tag} ({w}x{h}): {len(diffs)} bytes differ; first at pixel (x={x}, y={y}) byte {channel}:"
             f" input {source[first]}, model {expected[first]}, engine {got[first]}"]
    if channel == 3:
        lines.append("  byte 3 must be left untouched")
        return "\n".join(lines)
    t = trace["thresholds"][pixel]
    surface = trace["surface"]
    lines.append(f"  model there: luma {trace['luma'][pixel]}, local threshold {t},"
                 f" black {trace['black']}, white {trace['white']},"
                 f" global Otsu {trace['global_otsu']} (after levels {trace['global_threshold']})")
    lines.append(f"  grid {trace['grid_rows']} rows x {trace['grid_cols']} cols;"
                 f" raw {list(trace['raw_grid'])[:36]}; smoothed {list(trace['smoothed_grid'])[:36]}")
    for tile in trace["tiles"]:
        (y0, y1), (x0, x1) = tile["rows"], tile["cols"]
        if y0 <= y <= y1 and x0 <= x <= x1:
            lines.append(f"  tile {tile['cell']} rows {y0}..{y1} cols {x0}..{x1}: spread {tile['spread']},"
                         f" own Otsu {tile['own_otsu']}, cell {tile['value']}")
    ins = source[4 * pixel:4 * pixel + 3]
    outs = got[4 * pixel:4 * pixel + 3]
    fits = [r for r in range(256) if all(surface[256 * r + ins[c]] == outs[c] for c in range(3))]
    lines.append(f"  pixel in {list(ins)} -> model {list(expected[4 * pixel:4 * pixel + 3])},"
                 f" engine {list(outs)}; model surface rows matching the engine: {fits[:12]}")
    if not fits:
        lines.append("  no row of the model's tone surface explains the engine's pixel:"
                     " look at the levels or the tone surface")
    worst = max(abs(expected[i] - got[i]) for i in diffs)
    lines.append(f"  largest difference {worst}")
    return "\n".join(lines)


def compare_one(cli, table, folder, name, w, h, factory, levels, seed):
    tag = f"{name}@{w}x{h}"
    source = build(name, w, h, factory, levels, seed)
    code, got = run_engine(cli, source, w, h, folder, tag.replace("/", "-"))
    expected = bytearray(source)
    trace = {}
    ref.adaptive_tone_map(expected, w, h, table, trace)
    if code != 0:
        raise Failure(f"{tag}: engine returned {code}, expected 0")
    if got != expected:
        raise Failure(describe_difference(tag, w, h, source, expected, got, trace, table))
    return trace


# The pictures that go through the plug-in: photographs and pages of a size
# with a grid of tiles worth smoothing, each with its levels stretched or not.
PLUGIN_PICTURES = [("photo/full", 640, 480, photo, "full"), ("text_page/inner", 640, 480, text_page, "inner"),
                   ("photo/inner", 301, 97, photo, "inner"), ("plain_page/full", 300, 301, plain_page, "full")]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    chosen = parser.add_mutually_exclusive_group(required=True)
    chosen.add_argument("--cli", help="path of quenta-engine-cli")
    chosen.add_argument("--through-plugin", help="a host command that runs plugin_raw.lua with the plug-in")
    parser.add_argument("--full", action="store_true", help="all kinds at every size, larger images too")
    parser.add_argument("--only", help="run only the cases whose name contains this text")
    parser.add_argument("--keep", help="keep the raw images in this folder")
    parser.add_argument("--keep-going", action="store_true", help="report every mismatch, not just the first")
    args = parser.parse_args()

    table = load_base_table()
    check_base_table(table)
    check_model()

    if args.through_plugin:
        command = shlex.split(args.through_plugin) + [str(HERE / "plugin_raw.lua")]
        chosen_cases = PLUGIN_PICTURES
    else:
        command = [args.cli]
        chosen_cases = cases(args.full)
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        folder = pathlib.Path(args.keep or tmp)
        folder.mkdir(parents=True, exist_ok=True)
        for w, h in ((0, 5), (5, 0)) if args.cli else ():
            code, got = run_engine(command, bytearray(), w, h, folder, f"empty-{w}x{h}")
            if code != 0 or got:
                print(f"FAIL empty {w}x{h}: result {code}, {len(got)} bytes")
                failures += 1
        for name, w, h, factory, levels in chosen_cases:
            if args.only and args.only not in f"{name}@{w}x{h}":
                continue
            started = time.monotonic()
            try:
                seed = int(hashlib.sha256(f"{name}@{w}x{h}".encode()).hexdigest()[:8], 16)
                trace = compare_one(command, table, folder, name, w, h, factory, levels, seed)
                print(f"ok   {name}@{w}x{h}: black {trace['black']} white {trace['white']}"
                      f" global {trace['global_otsu']}->{trace['global_threshold']}"
                      f" grid {trace['grid_rows']}x{trace['grid_cols']}"
                      f" ({time.monotonic() - started:.1f} s)", flush=True)
            except Failure as failure:
                failures += 1
                print(f"FAIL {failure}", flush=True)
                if not args.keep_going:
                    break
    if failures:
        print(f"{failures} comparison(s) failed")
        return 1
    print("plug-in matches the model" if args.through_plugin else "engine matches the model")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as failure:
        print(f"FAIL {failure}")
        sys.exit(1)
