#!/usr/bin/env python3
"""Compares the interpreter with its Python peers, in the bare VM and in the player.

Each round runs, for every program, the bare VM (bench_vm_exec, one run in a fresh process),
the player itself (marivelleplayer running the listing written as an applet, with its line hook
and its real event machinery) and the Python peer, one after the other on the same CPU, so all
three meet the same machine; the best time of all rounds counts for each. Times are CPU time
(user and system) of the process, which a machine loaded by others disturbs far less than wall
time. The player's figure is its time less that of an empty applet, timed in the same rounds
(start-up and shutdown). "no hook" is the same applet switching the line hook off first
(DisableLineHook): player minus no hook is what the line hook itself costs.

--whole keeps the player's start-up and shutdown in its figure (what a user waits for); --xvfb
runs every player on a private Xvfb, one idle client holding it, so that each applet opens its
display window at start-up as on a desktop.

usage: bench/compare.py [--cpu N] [--rounds R] [--build DIR] [--whole] [--xvfb] [names...]"""
import argparse
import json
import os
import pathlib
import resource
import subprocess
import sys
import tempfile

here = pathlib.Path(__file__).parent
ap = argparse.ArgumentParser()
ap.add_argument("--cpu", type=int, default=None, help="pin every run to this CPU")
ap.add_argument("--rounds", type=int, default=5)
ap.add_argument("--build", default=str(here.parent / "build/bench"),
                help="a Release build with -DMV_BENCH=ON (bench_vm_exec, marivelleplayer, mvasm)")
ap.add_argument("--bin", default=None, help="bench_vm_exec (default: in --build)")
ap.add_argument("--player", default=None, help="marivelleplayer (default: in --build)")
ap.add_argument("--mvasm", default=None, help="mvasm (default: in --build)")
ap.add_argument("--python", default=sys.executable, help="the Python of the peers")
ap.add_argument("--no-player", action="store_true", help="time the bare VM and Python only")
ap.add_argument("--whole", action="store_true", help="keep start-up and shutdown in the player's figure")
ap.add_argument("--xvfb", action="store_true", help="run the player with a window on a private Xvfb")
ap.add_argument("names", nargs="*")
args = ap.parse_args()
names = args.names or ["loop", "arith", "global", "array", "strings", "fields", "method", "fib", "coroutine"]
# Listings that need a library beside the bare VM run in a program of their own (warm rounds).
programs = {"coroutine": "bench_sys_coroutine", "math": "bench_math_lib"}
# Memory blocks: Peek and Poke against Python's struct over a bytearray.
programs["mem_peekpoke"] = "bench_mem_block"
# The string library's, on text that bench_str makes before it times (run them with --no-player).
programs.update({n: "bench_str" for n in ["str_find_miss", "str_find_nocase", "str_replace", "str_split", "str_lower",
                                          "str_pattern_replace", "str_pattern_find", "str_eval", "str_format"]})
build = pathlib.Path(args.build)
vm_bin = args.bin or str(build / "bench/bench_vm_exec")
player = args.player or str(build / "marivelleplayer")
mvasm = args.mvasm or str(build / "mvasm")
pin = ["taskset", "-c", str(args.cpu)] if args.cpu is not None else []

# The harness gives the bare VM a helper that the player does not have: "setmeta" becomes the
# table library's SetMetaTable (command names are stored lower-cased).
PLAYER_SPELLING = {'getglobal r8, "setmeta"': 'getglobal r8, "setmetatable"'}


def vm_time(name):
    binary, run = (str(pathlib.Path(vm_bin).parent / programs[name]), "RunListing") if name in programs \
        else (vm_bin, "RunListingCold")
    out = subprocess.run(pin + [binary, f"--benchmark_filter={run}/{name}/",
                                "--benchmark_format=json"], capture_output=True, text=True, check=True)
    bench = json.loads(out.stdout)["benchmarks"][0]
    return bench["cpu_time"] / 1000.0 if bench["time_unit"] == "us" else bench["cpu_time"]


def python_time(name):
    code = ("import runpy,time;m=runpy.run_path(%r)['main'];s=time.process_time();m();"
            "print((time.process_time()-s)*1000)") % str(here / "peers" / f"{name}.py")
    out = subprocess.run(pin + [args.python, "-c", code], capture_output=True, text=True, check=True)
    return float(out.stdout)


def without_hook(listing):
    """The listing with DisableLineHook called first thing in its main function."""
    lines = listing.splitlines()
    at = next(i for i, line in enumerate(lines) if line.startswith("function main"))
    lines[at + 1:at + 1] = ['  getglobal r9, "disablelinehook"', "  call r9, args=0, results=0"]
    return "\n".join(lines) + "\n"


def write_applet(folder, name, listing):
    for old, new in PLAYER_SPELLING.items():
        listing = listing.replace(old, new)
    src = folder / f"{name}.mvs"
    src.write_text(listing)
    applet = folder / f"{name}.mva"
    subprocess.run([mvasm, "--applet", "-o", str(applet), str(src)], check=True)
    return applet


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def player_time(applet):
    """CPU milliseconds of one player run; None when the applet fails in the player."""
    cmd = [player, str(applet), "-PRINTERROR", "-ERRORCODE", "10"]
    if args.cpu is not None:
        cmd = ["taskset", "-c", str(args.cpu)] + cmd
    start = children_cpu()
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    ms = (children_cpu() - start) * 1000
    if done.returncode != 0:
        sys.stderr.write(f"{applet.name}: the player failed: {done.stderr.strip()}\n")
        return None
    return ms


def start_xvfb():
    """A private Xvfb and one idle client on it; DISPLAY names it for the players."""
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                              pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read, "rb") as r:
        number = r.readline().strip().decode()
    os.environ["DISPLAY"] = ":" + number
    idle = subprocess.Popen(["xprop", "-root", "-spy"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return server, idle


xvfb = start_xvfb() if args.xvfb else None
with tempfile.TemporaryDirectory(prefix="mvcompare.") as tmp:
    folder = pathlib.Path(tmp)
    applets = {}
    if not args.no_player:
        empty = write_applet(folder, "empty", "loadconst r0, 0\nreturn r0, values=1\n")
        for n in names:
            listing = (here / "listings" / f"{n}.mvs").read_text()
            applets[n] = (write_applet(folder, n, listing), write_applet(folder, n + "_nohook", without_hook(listing)))
    inf = float("inf")
    best = {n: {"vm": inf, "py": inf, "player": inf, "nohook": inf} for n in names}
    startup = inf
    for r in range(args.rounds):
        for n in names:
            best[n]["vm"] = min(best[n]["vm"], vm_time(n))
            if applets:
                startup = min(startup, player_time(empty) or inf)
                t = player_time(applets[n][0])
                best[n]["player"] = min(best[n]["player"], t if t is not None else inf)
                t = player_time(applets[n][1])
                best[n]["nohook"] = min(best[n]["nohook"], t if t is not None else inf)
            best[n]["py"] = min(best[n]["py"], python_time(n))

where = f"CPU {args.cpu}" if args.cpu is not None else "no CPU pinning"
print(f"{args.rounds} rounds, {where}, best CPU time of each; Python: {args.python}")
if applets:
    window = "with a window" if args.xvfb else "without a window"
    print(f"player start-up and shutdown (empty applet, {window}): {startup:.1f} ms, "
          f"{'kept in the figures' if args.whole else 'subtracted below'}")
    print(f"{'program':10s} {'player ms':>10s} {'no hook':>9s} {'VM ms':>9s} {'Python ms':>10s} "
          f"{'player/VM':>10s} {'player/Py':>10s} {'hook/VM':>8s}")
else:
    print(f"{'program':10s} {'VM ms':>9s} {'Python ms':>10s} {'VM/Python':>10s}")
for n in names:
    vm, py, pl, nh = best[n]["vm"], best[n]["py"], best[n]["player"], best[n]["nohook"]
    if applets:
        if pl == inf:
            print(f"{n:10s} {'failed':>10s} {'-':>9s} {vm:9.1f} {py:10.1f} {'-':>10s} {'-':>10s} {'-':>8s}")
        else:
            if not args.whole:
                pl = max(pl - startup, 0.0)
                nh = max(nh - startup, 0.0)
            print(f"{n:10s} {pl:10.1f} {nh:9.1f} {vm:9.1f} {py:10.1f} {pl / vm:10.2f} {pl / py:10.2f} "
                  f"{(pl - nh) / vm:8.2f}")
    else:
        print(f"{n:10s} {vm:9.1f} {py:10.1f} {vm / py:10.2f}")
if xvfb:
    for proc in reversed(xvfb):
        proc.terminate()
        proc.wait()
