#!/usr/bin/python3
# The ellipse and arc vertex generator worked out again in Python from the same one-degree tables
# (sin and cos of 360 - a degrees through the C library), for the draw geometry tests. Reads one
# job per line: cx cy rx ry start end pie bbox m0 m1 m2 m3 ax ay (pixels, degrees); writes one
# line of 16.16 coordinates per job.
import math
import sys

SIN = [math.sin((360.0 - a) * math.pi / 180.0) for a in range(361)]
COS = [math.cos((360.0 - a) * math.pi / 180.0) for a in range(361)]
ONE = 65536.0


def snap(v):
    return round(v / ONE) * ONE  # Python rounds halves to even


def step_for(r):
    r = round(r + 0.5)
    return 90 if r <= 2 else 30 if r <= 9 else 18 if r <= 14 else 5


def angles(s, e):
    if s > e:
        s, e = e, s
    s_mod = s % 360  # Python's modulo is never negative
    e -= s - s_mod
    s = s_mod
    while e > 360:
        s -= 360
        e -= 360
    if e - s > 360:
        s, e = 0, 360
    return s, e


def job(cx, cy, rx, ry, s, e, pie, bbox, m, ax, ay):
    step = step_for(max(rx, ry))
    cx, cy, rx, ry = cx * ONE, cy * ONE, rx * ONE, ry * ONE
    s, e = angles(s, e)

    def point(a):
        i = a + 360 if a < 0 else a
        dx, dy = rx * COS[i], ry * SIN[i]
        return snap(cx + m[0] * dx + m[2] * dy), snap(cy + m[1] * dx + m[3] * dy)

    out = []
    if bbox:
        pts = [point(a) for a in range(0, 361, step)]
        out += [(min(p[0] for p in pts), min(p[1] for p in pts)), (max(p[0] for p in pts), max(p[1] for p in pts))]
    arc = []
    a = s
    while a < e + step:
        p = point(min(a, e))
        if not arc or arc[-1] != p:
            arc.append(p)
        a += step
    if pie and e - s < 360:
        arc.append((cx, cy))
    if len(arc) < 2:
        arc.append(arc[-1])
    out += arc
    if m != [1.0, 0.0, 0.0, 1.0]:
        px = cx - rx + ax * (2 * rx + ONE)
        py = cy - ry + ay * (2 * ry + ONE)
        sx = px + m[0] * (cx - px) + m[2] * (cy - py) - cx
        sy = py + m[1] * (cx - px) + m[3] * (cy - py) - cy
        out = [(x + sx, y + sy) for x, y in out]
    return out


for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    cx, cy, rx, ry = map(float, f[0:4])
    s, e, pie, bbox = map(int, f[4:8])
    m = list(map(float, f[8:12]))
    ax, ay = float(f[12]), float(f[13])
    print(" ".join("%.17g %.17g" % p for p in job(cx, cy, rx, ry, s, e, pie, bbox, m, ax, ay)))
