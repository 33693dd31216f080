#!/usr/bin/env python3
"""Compares the table library's sort and the collating compare with their peers: Sort of
100,000 numbers with Python's sorted(), Sort with a script order function with list.sort and
functools.cmp_to_key, and loc_CollateCompare of a million word pairs with glibc's strcoll_l in
en_US.UTF-8. Best of the rounds for each side.

usage: bench/compare_table.py [--cpu N] [--rounds R] [--bin path]"""
import argparse
import json
import pathlib
import subprocess
import sys

here = pathlib.Path(__file__).parent
ap = argparse.ArgumentParser()
ap.add_argument("--cpu", type=int, default=None)
ap.add_argument("--rounds", type=int, default=3)
ap.add_argument("--bin", default=str(here.parent / "build/bench/bench/bench_table_lib"))
args = ap.parse_args()
pin = ["taskset", "-c", str(args.cpu)] if args.cpu is not None else []


def ours():
    out = subprocess.run(pin + [args.bin, "--benchmark_format=json"], capture_output=True, text=True, check=True)
    return {b["name"].split("/")[0] + ("/" + b["name"].split("/")[1] if b["name"].startswith("Sort") else ""):
            b["real_time"] for b in json.loads(out.stdout)["benchmarks"]}


def python():
    out = subprocess.run(pin + [sys.executable, str(here / "peers" / "table_sort.py")], capture_output=True,
                         text=True, check=True)
    return json.loads(out.stdout)


best = {}
for _ in range(args.rounds):
    for k, v in ours().items():
        best[k] = min(best.get(k, float("inf")), v)
    for k, v in python().items():
        best["py/" + k] = min(best.get("py/" + k, float("inf")), v)
rows = [("Sort 100k numbers", best["SortNumbers/plain"], "sorted()", best["py/plain"]),
        ("Sort with order function", best["SortNumbers/function"], "sort(cmp_to_key)", best["py/function"]),
        ("collate 1M pairs", best["CollateCompare"], "strcoll_l", best["Strcoll"])]
print(f"{'ours':26s} {'ms':>8s}   {'peer':18s} {'ms':>8s} {'ours/peer':>10s}")
for name, a, peer, b in rows:
    print(f"{name:26s} {a:8.1f}   {peer:18s} {b:8.1f} {a / b:10.2f}")
