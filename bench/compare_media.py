#!/usr/bin/env python3
"""What compositing and ILBM loading cost in the player, beside the bare engine's figures.

Two applets, written from bench/listings/media_*.mvs:
  composite  a 1920x1080 alpha brush laid over a 1920x1080 brush with an alpha channel (the target
             selected in combo mode, alpha mode 2: each DisplayBrush is one over-composite of the
             whole picture), COUNT times; beside bench_gfx_blend's CompositeOver per frame;
  ilbm_*     LoadBrush of a 1920x1080 ILBM made by netpbm's ppmtoilbm (HAM8, and a plain 8-plane
             picture; ByteRun1-packed and unpacked), COUNT times; beside bench_ilbm's planes to pens
             (and HAM8 decoding) per picture.

Each applet runs in the player with a window (under an Xvfb of the script's own, started and
stopped here) and without one (the applet's display 1 declared hidden, no X server at all), each
with and without the line hook (DisableLineHook first thing). As in compare.py, times are CPU
time (user and system, all threads) of the player process and the best of all rounds counts. The
per-operation figure is (time with COUNT operations - time with none) / COUNT, so start-up, the
loading of the fixtures and shutdown drop out; the empty applet's time (start-up and shutdown) and
the fixture set-up are printed beside it. Wall time is printed too, since the HAM decoder shares
large pictures' rows out over helper threads.

--check runs each applet once with one operation and checks its result against independent
tools: the composite against Python PIL's alpha_composite (within 1 per channel, the engine
shifts where PIL divides by 255), the ILBM loads against ilbmtoppm exactly (HAM channels that a
pixel modifies with their low bits clear, where ilbmtoppm repeats the high bits into them).

--profile samples one run of each applet without a window under perf and lists the functions
that take at least 1.5% of it, each with its share of the run and that share of the run's CPU
time spread over the operations (start-up and set-up are in the run, so keep COUNT large).

usage: bench/compare_media.py [--cpu N] [--rounds R] [--count N] [--build DIR] [--check] [--profile]
                              [--keep DIR] [names...]"""
import argparse
import json
import os
import pathlib
import resource
import shutil
import string
import subprocess
import sys
import tempfile
import time

here = pathlib.Path(__file__).parent
W, H = 1920, 1080
ap = argparse.ArgumentParser()
ap.add_argument("--cpu", type=int, default=None, help="pin every run to this CPU")
ap.add_argument("--rounds", type=int, default=3)
ap.add_argument("--count", type=int, default=None,
                help="operations per applet run (default: 200 composites, 30 loads)")
ap.add_argument("--build", default=str(here.parent / "build/bench"),
                help="a Release build with -DMV_BENCH=ON (bench_gfx_blend, bench_ilbm, marivelleplayer, mvasm)")
ap.add_argument("--pil-python", default="/usr/bin/python3", help="a Python with PIL (Debian's python3-pil)")
ap.add_argument("--no-window", action="store_true", help="time only the runs without a window (no Xvfb)")
ap.add_argument("--check", action="store_true", help="check the applets' results instead of timing")
ap.add_argument("--profile", action="store_true",
                help="also sample each run without a window with perf and list where its time goes")
ap.add_argument("--keep", default=None, help="write the fixtures and applets into this folder and keep them")
ap.add_argument("names", nargs="*")
args = ap.parse_args()
ALL = ["composite", "ilbm_ham8", "ilbm_ham8_raw", "ilbm_8planes", "ilbm_8planes_raw"]
names = args.names or ALL
for n in names:
    if n not in ALL:
        sys.exit(f"unknown name {n}; known: {' '.join(ALL)}")
build = pathlib.Path(args.build)
player = str(build / "marivelleplayer")
mvasm = str(build / "mvasm")
pin = ["taskset", "-c", str(args.cpu)] if args.cpu is not None else []


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


# --- fixtures -------------------------------------------------------------------------------------

def make_fixtures(folder):
    """The pictures the applets read, made with PIL and netpbm."""
    f = {}
    # Noise in colour and alpha, as the bare benchmark composites: no run of equal weights for a
    # fast path to take.
    script = (
        "import random,sys\nfrom PIL import Image\nrandom.seed(int(sys.argv[2]))\n"
        f"Image.frombytes('RGBA',({W},{H}),random.randbytes({W * H * 4})).save(sys.argv[1])\n")
    for name, seed in (("source", 1), ("target", 2)):
        path = folder / f"{name}.png"
        run([args.pil_python, "-c", script, str(path), str(seed)])
        f[name] = path
    # A picture rather than noise for the ILBM files, so that ByteRun1 and HAM have something to
    # work with: a smooth fractal plasma with a seed, reduced to 256 colours for the 8-plane files.
    ppm = folder / "picture.ppm"
    run(["convert", "-seed", "4", "-size", f"{W}x{H}", "plasma:fractal", "-depth", "8", str(ppm)])
    ppm256 = folder / "picture256.ppm"
    run(["convert", str(ppm), "-dither", "None", "-colors", "256", "-depth", "8", str(ppm256)])
    variants = {
        "ilbm_ham8": (ppm, ["-ham8", "-hamforce"]),
        "ilbm_ham8_raw": (ppm, ["-ham8", "-hamforce", "-nocompress"]),
        "ilbm_8planes": (ppm256, ["-fixplanes", "8"]),
        "ilbm_8planes_raw": (ppm256, ["-fixplanes", "8", "-nocompress"]),
    }
    for name, (src, opts) in variants.items():
        path = folder / f"{name}.iff"
        with open(src, "rb") as i, open(path, "wb") as o:
            run(["ppmtoilbm"] + opts, stdin=i, stdout=o, stderr=subprocess.DEVNULL)
        f[name] = path
    return f


# --- applets --------------------------------------------------------------------------------------

def hidden_display_section():
    """Section 2 declaring display 1 hidden (an 11.0 applet's layout): such a run opens no window
    and needs no X server."""
    b = bytearray()
    u8 = b.append

    def u16(v):
        b.extend(((v >> 8) & 0xFF, v & 0xFF))

    def u32(v):
        v &= 0xFFFFFFFF
        u16(v >> 16)
        u16(v & 0xFFFF)

    def text(s):
        u16(len(s))
        b.extend(s.encode())

    for w in (0, -100000, -100000, 640, 480):  # BGPic, x, y, size
        u32(w)
    u32(0)  # colour
    u32(0x800 | 0x400)  # hidden, active
    for _ in range(5):  # scaled size, drag regions, size regions
        u32(0)
    text("Marivelle")
    u8(1)  # fill style, texture
    u32(0)
    u16(0)
    for _ in range(3):
        u32(0)
    u8(2)  # gradient: style, four words, no stops
    for _ in range(4):
        u32(0)
    u8(0)
    text("")  # note
    u8(0)  # orientation, monitor, no menu
    u8(0)
    u8(0)
    u32(-1)
    u8(1)  # windowed, no desktop, screen size, depth, title bar, backfill
    u8(0)
    u16(0)
    u16(0)
    u8(0)
    u8(0)
    u8(0)
    for _ in range(4):  # X server and the strings after it
        text("")
    u32(65536)  # scale factor 1.0
    u32(0)  # extra flags
    u8(0)  # immersive mode, palette, fill pen
    u32(0)
    u32(0)
    record = bytearray([10])  # a display: id 1, name, data, extras, line
    for w in (1, 0, 0, 0, 0, 0, 0, 0):
        record += w.to_bytes(4, "big")
    record += bytes([0, 0, 0, 0, 0, 0])  # loader, adapter, tags
    return bytes([2]) + (1).to_bytes(4, "big") + bytes(record) + bytes(b)


def write_applet(folder, name, listing, window):
    src = folder / f"{name}.mvs"
    src.write_text(listing)
    applet = folder / f"{name}.mva"
    run([mvasm, "--applet", "-o", str(applet), str(src)])
    if not window:
        data = applet.read_bytes()
        # mvasm writes no plug-ins: the list (38) ends at byte 15 and the sections follow.
        if data[14] != 38 or data[15] != 0:
            sys.exit(f"{applet}: unexpected applet layout")
        applet.write_bytes(data[:16] + hidden_display_section() + data[16:])
    return applet


def without_hook(listing):
    """The listing with DisableLineHook called first thing in its main function."""
    lines = listing.splitlines()
    at = next(i for i, line in enumerate(lines) if line.startswith("function main"))
    lines[at + 1:at + 1] = ['  getglobal r9, "disablelinehook"', "  call r9, args=0, results=0"]
    return "\n".join(lines) + "\n"


def save_brush(id_, path):
    return (f'  getglobal r0, "savebrush"\n  loadconst r1, {id_}\n  loadconst r2, "{path}"\n'
            '  newtable r3, 0, 1\n  loadconst r4, 1\n  setindex r3, "format", r4\n  call r0, args=3, results=0')


def listing_for(name, fixtures, count, after=""):
    if name == "composite":
        text = (here / "listings" / "media_composite.mvs").read_text()
        values = {"SOURCE": fixtures["source"], "TARGET": fixtures["target"]}
    else:
        text = (here / "listings" / "media_loadbrush.mvs").read_text()
        values = {"FILE": fixtures[name]}
    return string.Template(text).substitute(values, COUNT=count, AFTER=after)


def default_count(name):
    return args.count if args.count is not None else (200 if name == "composite" else 30)


# --- X server -------------------------------------------------------------------------------------

class Xvfb:
    def __init__(self):
        read, write = os.pipe()
        # -displayfd lets the server pick a free display number and tell it.
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{W}x{H}x24",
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

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


# --- timing ---------------------------------------------------------------------------------------

def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def player_run(applet, display):
    """(CPU ms, wall ms) of one player run; None when the applet fails in the player."""
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    if display:
        env["DISPLAY"] = display
    cmd = pin + [player, str(applet), "-PRINTERROR", "-ERRORCODE", "10"]
    start, wall = children_cpu(), time.monotonic()
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                          text=True, env=env)
    wall = (time.monotonic() - wall) * 1000
    ms = (children_cpu() - start) * 1000
    if done.returncode != 0:
        sys.stderr.write(f"{applet.name}: the player failed: {done.stderr.strip()}\n")
        return None
    return ms, wall


def bench_json(binary, pattern):
    out = run(pin + [str(build / "bench" / binary), f"--benchmark_filter={pattern}", "--benchmark_format=json"],
              capture_output=True, text=True)
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1000.0}
    result = {}
    for b in json.loads(out.stdout)["benchmarks"]:
        if b.get("error_occurred") or b.get("skipped"):
            continue
        result[b["name"]] = (b["cpu_time"] * scale[b["time_unit"]], b["real_time"] * scale[b["time_unit"]])
    return result


def bare_figures():
    """Per operation, in ms, of the bare engine: {name: (label, cpu, wall)}."""
    blend = bench_json("bench_gfx_blend", "^BM_CompositeOver_Ours$")
    ilbm = bench_json("bench_ilbm", "^BM_(PlanesToPens|Ham8ToArgb)/")

    def top(prefix):
        # The highest kernels the processor has, as the reader picks them.
        runs = sorted(k for k in ilbm if k.startswith(prefix))
        return ilbm[runs[-1]] if runs else (float("nan"), float("nan"))

    p2p = top("BM_PlanesToPens/")
    ham_cpu = [v for k, v in sorted(ilbm.items()) if k.startswith("BM_Ham8ToArgb/") and "/threads:1/" in k]
    ham_split = [v for k, v in sorted(ilbm.items()) if k.startswith("BM_Ham8ToArgb/") and "/threads:0/" in k]
    ham1 = ham_cpu[-1] if ham_cpu else (float("nan"),) * 2
    ham0 = ham_split[-1] if ham_split else (float("nan"),) * 2
    co = blend.get("BM_CompositeOver_Ours", (float("nan"),) * 2)
    ham = ("planes to pens + HAM8", p2p[0] + ham1[0], p2p[1] + ham0[1])
    plain = ("planes to pens", p2p[0], p2p[1])
    return {"composite": ("CompositeOver", co[0], co[1]), "ilbm_ham8": ham, "ilbm_ham8_raw": ham,
            "ilbm_8planes": plain, "ilbm_8planes_raw": plain}


# --- checks ---------------------------------------------------------------------------------------

CHECK_COMPOSITE = r"""
import sys
from PIL import Image, ImageChops
want = Image.alpha_composite(Image.open(sys.argv[2]).convert('RGBA'), Image.open(sys.argv[1]).convert('RGBA'))
got = Image.open(sys.argv[3]).convert('RGBA')
if got.size != want.size:
    sys.exit('size %s, want %s' % (got.size, want.size))
worst = max(hi for lo, hi in ImageChops.difference(got, want).getextrema())
print(worst)
sys.exit(0 if worst <= 1 else 1)
"""

# A HAM pixel's modified channel keeps its low bits 0 where ilbmtoppm repeats the high bits into
# them: such a channel must equal netpbm's with the low bits cleared (argv[3] the high-bit mask).
CHECK_SAME = r"""
import sys
from PIL import Image
a = Image.open(sys.argv[1]).convert('RGB')
b = Image.open(sys.argv[2]).convert('RGB')
high = int(sys.argv[3], 0)
if a.size != b.size:
    sys.exit('size %s, want %s' % (a.size, b.size))
bad = modified = 0
for p, q in zip(a.tobytes(), b.tobytes()):
    if p != q:
        if p == q & high:
            modified += 1
        else:
            bad += 1
print('%d channels differ, %d more are HAM channels with their low bits clear' % (bad, modified))
sys.exit(0 if bad == 0 else 1)
"""


def check(folder, fixtures, xvfb):
    failed = False
    for n in names:
        for window in ([False] if xvfb is None else [False, True]):
            out = folder / f"check_{n}_{int(window)}.png"
            out.unlink(missing_ok=True)
            brush = 2 if n == "composite" else 1
            applet = write_applet(folder, f"check_{n}_{int(window)}", listing_for(n, fixtures, 1, save_brush(brush, out)),
                                  window)
            if player_run(applet, xvfb.display if window else None) is None:
                failed = True
                continue
            if n == "composite":
                cmd = [args.pil_python, "-c", CHECK_COMPOSITE, str(fixtures["source"]), str(fixtures["target"]), str(out)]
            else:
                ref = folder / f"{n}.ppm"
                if not ref.exists():
                    with open(ref, "wb") as o:
                        run(["ilbmtoppm", str(fixtures[n])], stdout=o, stderr=subprocess.DEVNULL)
                cmd = [args.pil_python, "-c", CHECK_SAME, str(out), str(ref), "0xFC" if "ham8" in n else "0xFF"]
            done = subprocess.run(cmd, capture_output=True, text=True)
            what = "largest difference over PIL's alpha_composite" if n == "composite" else "against ilbmtoppm"
            where = "window" if window else "no window"
            verdict = "ok" if done.returncode == 0 else "FAILED"
            print(f"{n:17s} {where:9s} {what}: {done.stdout.strip() or done.stderr.strip()} {verdict}")
            failed = failed or done.returncode != 0
    return not failed


# --- main -----------------------------------------------------------------------------------------

def main():
    for tool in ("ppmtoilbm", "ilbmtoppm", "convert") + (() if args.no_window else ("Xvfb",)):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing (tools/install-deps.sh installs it)")
    if args.profile and not shutil.which("perf"):
        sys.exit("--profile needs perf (Debian's linux-perf)")
    with tempfile.TemporaryDirectory(prefix="mvmedia.") as tmp:
        folder = pathlib.Path(args.keep or tmp)
        folder.mkdir(parents=True, exist_ok=True)
        fixtures = make_fixtures(folder)
        xvfb = None if args.no_window else Xvfb()
        try:
            if args.check:
                sys.exit(0 if check(folder, fixtures, xvfb) else 1)
            modes = [False] if xvfb is None else [False, True]
            applets = {}
            for window in modes:
                tag = "win" if window else "nowin"
                applets[("empty", window)] = write_applet(folder, f"empty_{tag}", "loadconst r0, 0\nreturn r0, values=1\n",
                                                          window)
                for n in names:
                    for hook in (True, False):
                        for count in (0, default_count(n)):
                            listing = listing_for(n, fixtures, count)
                            if not hook:
                                listing = without_hook(listing)
                            applets[(n, window, hook, count)] = write_applet(
                                folder, f"{n}_{tag}_{'hook' if hook else 'nohook'}_{count}", listing, window)
            inf = (float("inf"), float("inf"))
            best = {k: inf for k in applets}
            bare = {}
            for _ in range(args.rounds):
                for k, applet in applets.items():
                    t = player_run(applet, xvfb.display if k[1] else None)
                    if t is not None:
                        best[k] = (min(best[k][0], t[0]), min(best[k][1], t[1]))
                fig = bare_figures()
                for n, (label, cpu, wall) in fig.items():
                    old = bare.get(n, (label, float("inf"), float("inf")))
                    bare[n] = (label, min(old[1], cpu), min(old[2], wall))
        finally:
            if xvfb is not None:
                xvfb.stop()
        report(modes, best, bare)
        if args.profile:
            for n in names:
                if n in best_cpu:
                    profile(folder, n, applets[(n, False, True, default_count(n))])


def profile(folder, name, applet):
    data = folder / f"{name}.perf"
    run(["perf", "record", "-q", "-F", "2999", "-o", str(data), "--"] + pin +
        [player, str(applet), "-PRINTERROR", "-ERRORCODE", "10"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
        env={k: v for k, v in os.environ.items() if k != "DISPLAY"})
    out = run(["perf", "report", "-q", "-i", str(data), "--no-children", "--sort", "dso,symbol", "-g", "none",
               "--percent-limit", "1.5"], capture_output=True, text=True).stdout
    count = default_count(name)
    total = best_cpu[name]
    print(f"\n{name}: where one run without a window goes ({count} operations, {total:.0f} ms CPU)")
    print(f"{'share':>6s} {'ms/op':>7s}  function")
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 4 or not parts[0].endswith("%"):
            continue
        share = float(parts[0][:-1])
        symbol = " ".join(parts[3:]).rstrip(" -")
        print(f"{share:5.1f}% {share / 100 * total / count:7.3f}  {symbol} ({parts[1]})")


best_cpu = {}


def report(modes, best, bare):
    where = f"CPU {args.cpu}" if args.cpu is not None else "no CPU pinning"
    print(f"{args.rounds} rounds, {where}, best time of each; {W}x{H} pictures; times in ms")
    for window in modes:
        e = best[("empty", window)]
        print(f"{'window' if window else 'no window'}: empty applet (start-up and shutdown) "
              f"{e[0]:.1f} CPU, {e[1]:.1f} wall")
    print(f"{'operation':17s} {'window':>6s} {'count':>5s} {'set-up':>7s} {'player':>8s} {'no hook':>8s} "
          f"{'hook':>6s} {'wall':>8s} {'bare':>8s} {'bare wall':>9s} {'player/bare':>11s}  bare figure")
    for n in names:
        label, bare_cpu, bare_wall = bare[n]
        for window in modes:
            count = default_count(n)
            if any(best[(n, window, hook, c)][0] == float("inf") for hook in (True, False) for c in (0, count)):
                print(f"{n:17s} {'yes' if window else 'no':>6s} {count:5d} failed in the player (see above)")
                continue
            per = {}
            for hook in (True, False):
                zero, full = best[(n, window, hook, 0)], best[(n, window, hook, count)]
                per[hook] = ((full[0] - zero[0]) / count, (full[1] - zero[1]) / count, zero[0])
            if not window:
                best_cpu[n] = best[(n, window, True, count)][0]
            empty = best[("empty", window)][0]
            setup = per[True][2] - empty
            cpu, wall = per[True][0], per[True][1]
            ratio = cpu / bare_cpu if bare_cpu > 0 else float("nan")
            print(f"{n:17s} {'yes' if window else 'no':>6s} {count:5d} {setup:7.1f} {cpu:8.3f} {per[False][0]:8.3f} "
                  f"{cpu - per[False][0]:6.3f} {wall:8.3f} {bare_cpu:8.3f} {bare_wall:9.3f} {ratio:11.2f}  {label}")
    print("player, no hook, hook: CPU per operation (all threads) with the line hook, without it, and their "
          "difference;\nwall: wall time per operation; bare: the engine routine alone per picture (CPU on one "
          "thread, wall\nwith the reader's row split); set-up: the applet with no operation less the empty applet.")


main()
