#!/usr/bin/env python3
"""Start-up and shutdown of the player with a window, beside a bare Xlib program.

The peer (bench/peers/xlib_window.c, built here with cc) opens the default display, maps a
640x480 window, waits for its first Expose, destroys the window and closes the display. The
player runs an empty applet (written with mvasm) whose display 1 opens at start-up and closes
at the end. Both run under a private Xvfb of this script's own, one after the other in every
round (and after each other player given, so that a before and an after build meet the same
machine), in these settings:
  bare    nothing else on the server (it resets when the last client leaves)
  idle    one idle client of this script kept connected, so the server never resets
  openbox openbox as window manager, which answers the frame-extents request
Figures are the median and the best of all rounds, wall time (what a user waits for) and CPU
time (user and system, all threads) of the process.

usage: bench/startup.py [--cpu N] [--rounds R] [--build DIR] [--player P ...] [settings...]"""
import argparse
import os
import pathlib
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

here = pathlib.Path(__file__).parent
ap = argparse.ArgumentParser()
ap.add_argument("--cpu", type=int, default=None, help="pin every run to this CPU")
ap.add_argument("--rounds", type=int, default=30)
ap.add_argument("--build", default=str(here.parent / "build/bench"),
                help="a Release build (marivelleplayer, mvasm)")
ap.add_argument("--player", action="append", default=None,
                help="a marivelleplayer to time (repeatable; default: the one in --build)")
ap.add_argument("--mvasm", default=None, help="mvasm (default: in --build)")
ap.add_argument("settings", nargs="*", default=None)
args = ap.parse_args()
settings = args.settings or ["bare", "idle", "openbox"]
for s in settings:
    if s not in ("bare", "idle", "openbox"):
        sys.exit(f"unknown setting {s}")
build = pathlib.Path(args.build)
players = args.player or [str(build / "marivelleplayer")]
mvasm = args.mvasm or str(build / "mvasm")
pin = ["taskset", "-c", str(args.cpu)] if args.cpu is not None else []


class Server:
    """An Xvfb on a free display number, with openbox on it when asked."""

    def __init__(self, wm):
        read, write = os.pipe()
        self.wm = None
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp"], pass_fds=[write],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as r:
            while not number.endswith(b"\n"):
                c = r.read(1)
                if not c:
                    self.stop()
                    sys.exit("Xvfb did not start")
                number += c
        self.display = ":" + number.decode().strip()
        if wm:
            env = dict(os.environ, DISPLAY=self.display)
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            for _ in range(200):
                out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, text=True,
                                     capture_output=True).stdout
                if "window id" in out:
                    break
                time.sleep(0.05)
            else:
                self.stop()
                sys.exit("openbox did not start")
            # It announces itself before it has set up: wait until it holds its key bindings, the
            # last thing it does, as the tests do.
            subprocess.run(["/usr/bin/python3", str(here.parent / "tests/support/wm_keys_ready.py"), "20"],
                           env=env, check=True)

    def stop(self):
        for p in (self.wm, self.proc):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def timed(cmd, display):
    """(wall ms, CPU ms) of one run; exits when the program fails."""
    env = dict(os.environ, DISPLAY=display)
    cpu, wall = children_cpu(), time.monotonic()
    done = subprocess.run(pin + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                          text=True, env=env)
    wall = (time.monotonic() - wall) * 1000
    cpu = (children_cpu() - cpu) * 1000
    if done.returncode != 0:
        sys.exit(f"{cmd[0]} failed ({done.returncode}): {done.stderr.strip()}")
    return wall, cpu


def main():
    with tempfile.TemporaryDirectory(prefix="mvstartup.") as tmp:
        folder = pathlib.Path(tmp)
        peer = folder / "xlib_window"
        subprocess.run(["cc", "-O2", "-o", str(peer), str(here / "peers" / "xlib_window.c"), "-lX11"], check=True)
        src = folder / "empty.mvs"
        src.write_text("loadconst r0, 0\nreturn r0, values=1\n")
        applet = folder / "empty.mva"
        subprocess.run([mvasm, "--applet", "-o", str(applet), str(src)], check=True)
        runs = [("xlib peer", [str(peer)])]
        for p in players:
            runs.append((p if len(players) > 1 else "player", [p, str(applet), "-PRINTERROR", "-ERRORCODE", "10"]))
        where = f"CPU {args.cpu}" if args.cpu is not None else "no CPU pinning"
        print(f"{args.rounds} rounds, {where}; wall and CPU ms, median (best)")
        for setting in settings:
            server = Server(setting == "openbox")
            idle = None
            try:
                if setting == "idle":
                    from Xlib import display as xdisplay
                    idle = xdisplay.Display(server.display)
                # A first round that is not counted warms the caches of every program.
                for _, cmd in runs:
                    timed(cmd, server.display)
                figures = {name: ([], []) for name, _ in runs}
                for _ in range(args.rounds):
                    for name, cmd in runs:
                        wall, cpu = timed(cmd, server.display)
                        figures[name][0].append(wall)
                        figures[name][1].append(cpu)
            finally:
                if idle:
                    idle.close()
                server.stop()
            print(f"\n{setting}")
            base = statistics.median(figures["xlib peer"][0])
            for name, (walls, cpus) in figures.items():
                w, c = statistics.median(walls), statistics.median(cpus)
                print(f"  {name:40s} wall {w:7.1f} ({min(walls):6.1f})  cpu {c:7.1f} ({min(cpus):6.1f})"
                      f"  wall/peer {w / base:5.1f}x")


if __name__ == "__main__":
    if not shutil.which("Xvfb"):
        sys.exit("Xvfb is not installed (tools/install-deps.sh)")
    main()
