#!/usr/bin/env python3
"""Compares the interpreter with its Python peers: each round runs every listing of
bench_vm_exec and its peer one after the other on the same CPU, so both meet the same
machine; the best time of all rounds counts for each side.

usage: bench/compare.py [--cpu N] [--rounds R] [--bin path] [names...]"""
import argparse
import json
import pathlib
import runpy
import subprocess
import sys
import time

here = pathlib.Path(__file__).parent
ap = argparse.ArgumentParser()
ap.add_argument("--cpu", type=int, default=None)
ap.add_argument("--rounds", type=int, default=5)
ap.add_argument("--bin", default=str(here.parent / "build/bench/bench/bench_vm_exec"))
ap.add_argument("names", nargs="*")
args = ap.parse_args()
names = args.names or ["loop", "arith", "global", "array", "strings", "fields", "method", "fib", "coroutine"]
# Listings that need a library beside the bare VM run in a program of their own.
programs = {"coroutine": "bench_sys_coroutine"}
pin = ["taskset", "-c", str(args.cpu)] if args.cpu is not None else []


def vm_time(name):
    binary = str(pathlib.Path(args.bin).parent / programs[name]) if name in programs else args.bin
    out = subprocess.run(pin + [binary, f"--benchmark_filter=RunListing/{name}/",
                                "--benchmark_format=json"], capture_output=True, text=True, check=True)
    bench = json.loads(out.stdout)["benchmarks"][0]
    return bench["real_time"] / 1000.0 if bench["time_unit"] == "us" else bench["real_time"]


def python_time(name):
    code = ("import runpy,time;m=runpy.run_path(%r)['main'];s=time.perf_counter();m();"
            "print((time.perf_counter()-s)*1000)") % str(here / "peers" / f"{name}.py")
    out = subprocess.run(pin + [sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return float(out.stdout)


best = {n: [float("inf"), float("inf")] for n in names}
for r in range(args.rounds):
    for n in names:
        best[n][0] = min(best[n][0], vm_time(n))
        best[n][1] = min(best[n][1], python_time(n))
print(f"{'program':10s} {'VM ms':>9s} {'Python ms':>10s} {'VM/Python':>10s}")
for n in names:
    vm, py = best[n]
    print(f"{n:10s} {vm:9.1f} {py:10.1f} {vm / py:10.2f}")
