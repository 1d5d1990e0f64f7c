"""The module's whole call timed in its own process, for bench/python-vs-plugin:
    python3 python_call_timing.py IN.rgb WIDTH HEIGHT CALLS
prints the wall-clock milliseconds of each call after one warm-up call."""
import sys
import time

import numpy as np
import quenta

path, width, height, calls = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
with open(path, "rb") as file:
    picture = np.frombuffer(file.read(), np.uint8).reshape(height, width, 3)
quenta.enhance(picture)
times = []
for _ in range(calls):
    start = time.perf_counter()
    result = quenta.enhance(picture)
    times.append((time.perf_counter() - start) * 1e3)
    del result
print(" ".join("%.3f" % t for t in times))
