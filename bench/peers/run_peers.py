#!/usr/bin/env python3
"""Times each peer program (the same algorithms as bench/listings/*.mvs): best of three runs,
in milliseconds, one line per program."""
import pathlib
import runpy
import sys
import time

here = pathlib.Path(__file__).parent
names = sys.argv[1:] or sorted(p.stem for p in here.glob("*.py") if p.stem != "run_peers")
for name in names:
    main = runpy.run_path(str(here / f"{name}.py"))["main"]
    best = None
    for _ in range(3):
        start = time.perf_counter()
        result = main()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    print(f"{name:10s} {best * 1000:10.1f} ms   result {result}")
