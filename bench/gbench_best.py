#!/usr/bin/env python3
"""Best and median times of a Google Benchmark program over several rounds.

Each round is a fresh run of the program, pinned to one CPU, over every benchmark the filter
takes, so the benchmarks of a round meet the same machine one after the other (interleaved);
rounds repeat that. The best CPU time of all rounds counts for each benchmark (a machine loaded
by others only ever adds time), the median is shown beside it, and with --base each benchmark's
best is also given as a multiple of that benchmark's best.

With --real the wall-clock time counts instead (work that another process does, such as an X server).

usage: bench/gbench_best.py [--cpu N] [--rounds R] [--base NAME] [--filter REGEX] [--real] program [args...]"""
import argparse
import json
import os
import statistics
import subprocess
import sys

ap = argparse.ArgumentParser()
ap.add_argument("--cpu", type=int, default=None, help="pin every round to this CPU")
ap.add_argument("--rounds", type=int, default=7)
ap.add_argument("--base", default=None, help="the benchmark the others are measured against")
ap.add_argument("--filter", default=None, help="passed on as --benchmark_filter")
ap.add_argument("--real", action="store_true",
                help="count wall-clock time: for work done by another process, such as an X server")
ap.add_argument("program")
ap.add_argument("args", nargs="*")
args = ap.parse_args()

cmd = [args.program, "--benchmark_format=json"] + args.args
if args.filter:
    cmd.append("--benchmark_filter=" + args.filter)
if args.cpu is not None:
    cmd = ["taskset", "-c", str(args.cpu)] + cmd

times = {}
order = []
for _ in range(args.rounds):
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    for b in json.loads(out)["benchmarks"]:
        if b.get("error_occurred") or b.get("run_type") == "aggregate":
            continue
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
        name = b["name"]
        if name not in times:
            times[name] = []
            order.append(name)
        times[name].append(b["real_time" if args.real else "cpu_time"] * scale)

base = min(times[args.base]) if args.base in times else None
print(f"{'benchmark':44} {'best ms':>10} {'median ms':>10}" + (f" {'best / base':>12}" if base else ""))
for name in order:
    best, med = min(times[name]), statistics.median(times[name])
    line = f"{name:44} {best:10.4f} {med:10.4f}"
    if base:
        line += f" {best / base:12.2f}"
    print(line)
sys.stdout.flush()
