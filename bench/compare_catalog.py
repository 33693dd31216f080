#!/usr/bin/env python3
"""Compares GetCatalogString over every id of a 5,000-string catalog (text and IFF form, as a
script loop calls it) with Python's gettext looking up the same strings. Best of the rounds.

usage: bench/compare_catalog.py [--cpu N] [--rounds R] [--bin path]"""
import argparse
import json
import pathlib
import subprocess
import sys

here = pathlib.Path(__file__).parent
ap = argparse.ArgumentParser()
ap.add_argument("--cpu", type=int, default=None)
ap.add_argument("--rounds", type=int, default=3)
ap.add_argument("--bin", default=str(here.parent / "build/bench/bench/bench_locale_lib"))
args = ap.parse_args()
pin = ["taskset", "-c", str(args.cpu)] if args.cpu is not None else []
best = {"text": float("inf"), "iff": float("inf"), "gettext": float("inf")}
for _ in range(args.rounds):
    out = subprocess.run(pin + [args.bin, "--benchmark_format=json"], capture_output=True, text=True, check=True)
    for b in json.loads(out.stdout)["benchmarks"]:
        form = b["name"].split("/")[1]
        best[form] = min(best[form], b["real_time"])
    py = subprocess.run(pin + [sys.executable, str(here / "peers" / "catalog.py")], capture_output=True, text=True,
                        check=True)
    best["gettext"] = min(best["gettext"], float(py.stdout))
print(f"{'5,000 lookups':22s} {'us':>9s} {'/ gettext':>10s}")
for k in ("text", "iff", "gettext"):
    print(f"{k:22s} {best[k]:9.1f} {best[k] / best['gettext']:10.2f}")
