#!/usr/bin/env python3
"""Generate engine/base_tone_table.cpp: the 64 x 64 table of S-shaped tone curves.

Row r is the curve of threshold t = (4r + 1.5) / 255, column c its output at
input x = (4c + 1.5) / 255, stored as floor(255 * y). Each curve is the cubic
Bezier from (0, 0) to (1, 1) with control points (p, 0) and (q, 1),
p = max(1/3, 2t/3), q = min(2/3, (1 + 2t)/3); x(u) is solved by bisection.

Rows 0..31 come from the curve rule, except row 31, which is the hand-tuned row
the product has always shipped, and entry [25][7], which the shipped table holds
one level above the rule (10 instead of 9; its mirror [38][56] is 244). Rows
32..63 are the point mirror of rows 0..31 (entry [63 - r][63 - c] = 254 - entry
[r][c]), so the table is exactly point-symmetric. The script checks the table's
documented properties before it writes anything.

Usage: scripts/gen-tone-table.py [OUTPUT]   (default: engine/base_tone_table.cpp)
"""
from fractions import Fraction
import os
import sys

ROW0 = [0, 0, 1, 2, 3, 6, 8, 11, 15, 19, 24, 30, 35, 42, 49, 56, 64, 72, 80, 89,
        97, 105, 114, 122, 130, 138, 145, 152, 159, 166, 172, 178, 184, 189, 195,
        199, 204, 208, 212, 216, 220, 223, 226, 229, 232, 235, 237, 239, 241, 243,
        245, 246, 247, 249, 250, 251, 252, 252, 253, 254, 254, 254, 254, 254]
ROW31 = [0, 0, 1, 2, 3, 5, 7, 9, 11, 14, 17, 21, 24, 28, 33, 37, 42, 46, 51, 56,
         62, 67, 72, 78, 83, 89, 95, 101, 107, 113, 119, 125, 131, 137, 143, 149,
         155, 160, 166, 172, 178, 183, 188, 194, 199, 204, 209, 213, 218, 222, 226,
         230, 233, 237, 240, 243, 245, 247, 249, 251, 252, 253, 254, 254]
ROW63 = [0, 0, 0, 0, 0, 1, 2, 2, 3, 4, 5, 7, 8, 9, 11, 13, 15, 17, 19, 22, 25, 28,
         31, 34, 38, 42, 46, 50, 55, 59, 65, 70, 76, 82, 88, 95, 102, 109, 116,
         124, 132, 140, 149, 157, 165, 174, 182, 190, 198, 205, 212, 219, 224, 230,
         235, 239, 243, 246, 248, 251, 252, 253, 254, 254]


def curve_level(t, x):
    """floor(255 * y) on the curve of threshold t at input x, in exact rationals."""
    p = max(Fraction(1, 3), 2 * t / 3)
    q = min(Fraction(2, 3), (1 + 2 * t) / 3)

    def xu(u):
        return 3 * p * u * (1 - u) ** 2 + 3 * q * u * u * (1 - u) + u ** 3

    lo, hi = Fraction(0), Fraction(1)
    # 80 halvings pin u far below the spacing of output levels; exact rationals
    # keep the floor honest where 255 * y lands close to an integer.
    for _ in range(80):
        mid = (lo + hi) / 2
        if xu(mid) < x:
            lo = mid
        else:
            hi = mid
    ylo = 3 * lo ** 2 - 2 * lo ** 3
    yhi = 3 * hi ** 2 - 2 * hi ** 3
    flo, fhi = (255 * ylo).__floor__(), (255 * yhi).__floor__()
    if flo != fhi:
        raise SystemExit(f"bisection did not settle floor at t={t} x={x}")
    return flo


def rule_row(r):
    t = Fraction(8 * r + 3, 510)
    return [curve_level(t, Fraction(8 * c + 3, 510)) for c in range(64)]


# Rows that hold the curve rule exactly in the shipped table.
EXACT_ROWS = (0, 3, 7, 10, 18, 45, 53, 56, 60, 63)
# Entries of rows 0..31 that the shipped table holds off the rule: (row, column, value).
SHIPPED_OFFSETS = ((25, 7, 10),)
# The only places where a column rises going down: (row, column), to row + 1.
COLUMN_RISES = {(24, 7), (38, 56)}


def build():
    rule = [rule_row(r) for r in range(32)]
    top = [row[:] for row in rule]
    top[31] = ROW31[:]
    for r, c, v in SHIPPED_OFFSETS:
        top[r][c] = v
    table = top + [[254 - top[63 - r][63 - c] for c in range(64)] for r in range(32, 64)]
    return rule, table


def check(rule, table):
    assert table[0] == ROW0, "row 0 differs from the listed row"
    assert table[31] == ROW31 and table[63] == ROW63, "rows 31/63 differ"
    for r in range(64):
        row = table[r]
        ref = rule[r] if r < 32 else [254 - v for v in reversed(rule[63 - r])]
        assert all(abs(a - b) <= 1 for a, b in zip(row, ref)), f"row {r} off the rule"
        assert all(a <= b for a, b in zip(row, row[1:])), f"row {r} decreases"
        assert row[0] == row[1] == 0 and row[62] == row[63] == 254, f"row {r} ends"
        assert max(row) <= 254
        last_dark = int(23.625 + r / 4)
        assert max(row[:last_dark + 1]) <= 127 < row[last_dark + 1], f"row {r} centre"
        step = max(b - a for a, b in zip(row, row[1:]))
        if 30 <= r <= 33:
            assert step == 6, f"row {r} step {step}"
        if r <= 2 or r >= 61:
            assert step == 9, f"row {r} step {step}"
    for r in range(64):
        for c in range(64):
            assert table[63 - r][63 - c] == 254 - table[r][c]
    for r in EXACT_ROWS:
        ref = rule[r] if r < 32 else [254 - v for v in reversed(rule[63 - r])]
        assert table[r] == ref, f"row {r} should hold the rule exactly"
    for r in range(63):
        for c in range(64):
            rise = table[r + 1][c] - table[r][c]
            if (r, c) in COLUMN_RISES:
                assert rise == 1, f"column {c} should rise by one from row {r}"
            else:
                assert rise <= 0, f"column {c} rises from row {r}"


def emit(table, path):
    lines = [
        "// The 64 x 64 table of tone curves: row = threshold / 4, column = level / 4.",
        "// Generated by scripts/gen-tone-table.py; regenerate rather than edit by hand.",
        "// Constant data, read by the driver's thread only.",
        '#include "tone_table.h"',
        "",
        "// clang-format off",
        "const unsigned char BaseToneTable[kToneTableSize * kToneTableSize] = {",
    ]
    for r, row in enumerate(table):
        lines.append(f"    /* {r:2d} */ " + ",".join(f"{v:3d}" for v in row) + ",")
    lines += ["};", "// clang-format on", ""]
    with open(path, "w") as f:
        f.write("\n".join(lines))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "engine", "base_tone_table.cpp")
    rule, table = build()
    check(rule, table)
    emit(table, out)


if __name__ == "__main__":
    main()
