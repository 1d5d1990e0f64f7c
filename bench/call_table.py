#!/usr/bin/env python3
"""The call beside OpenCV's CLAHE as one table, from quenta-bench-call's JSON.

Reads the JSON files of scripts/bench (one per processor count, each with
repetitions and their median/min/max aggregates) and prints, for every
processor count and size, the medians of both in ns a pixel with their
spread (min-max) and the ratio of the medians (below 1: the call is faster).

Usage: call_table.py CPUS=FILE.json...
"""

import json
import re
import sys


def aggregates(path):
    """{(benchmark, megapixels): {"median": ns/px, "min": ..., "max": ...}}"""
    with open(path) as f:
        data = json.load(f)
    found = {}
    for b in data["benchmarks"]:
        if b.get("run_type") != "aggregate" or b.get("aggregate_name") not in ("median", "min", "max"):
            continue
        m = re.match(r"BM_(\w+)/(\d+)/", b["run_name"] + "/")
        if not m:
            continue
        pixels = b["MP"] * 1e6
        seconds = b["real_time"] / 1e3  # reported in milliseconds
        found.setdefault((m.group(1), int(m.group(2))), {})[b["aggregate_name"]] = seconds * 1e9 / pixels
    return found


def spread(a):
    return f"{a['median']:.2f} ({a['min']:.2f}-{a['max']:.2f})"


def main(arguments):
    print("| cores | MP | Quenta ns/px (min-max) | OpenCV CLAHE YCrCb ns/px (min-max) | ratio |")
    print("|---|---|---|---|---|")
    for argument in arguments:
        cpus, path = argument.split("=", 1)
        found = aggregates(path)
        for size in sorted({mp for (_, mp) in found}):
            ours, theirs = found.get(("FullCall", size)), found.get(("OpenCvClaheYCrCb", size))
            if not ours:
                continue
            ratio = f"{ours['median'] / theirs['median']:.2f}" if theirs else "-"
            print(f"| {cpus} | {size} | {spread(ours)} | {spread(theirs) if theirs else '-'} | {ratio} |")


if __name__ == "__main__":
    main(sys.argv[1:])
