#!/usr/bin/python3
"""The band wipes (effects 0 .. 37) as plain arithmetic: the rectangles each step uncovers.

Usage: bands.py grid [W H] every id on the size grid (or that size) and the speed grid, plus stripe
                           parameters on the grid's own sizes
       bands.py one ID W H SPEED PARAM SEED

Output, one case after another:
    C id width height speed parameter seed stepCount
    S l,t,w,h l,t,w,h ...          one line per step, rectangles relative to the area, unclipped
A frame is the new picture where some step so far uncovered it and the old picture elsewhere.
The random stripe size comes from glibc's own rand, seeded with SEED, through ctypes.
"""
import ctypes
import sys

NORMAL, FAST, SLOW = -1, -2, -3
RANDOMPARAMETER = -1
INT_MAX = 2147483647
libc = ctypes.CDLL("libc.so.6")


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def tmod(a, b):
    return a - b * tdiv(a, b)


def speed_to_step(speed, extent, normal, fast, slow):
    step = {NORMAL: tdiv(extent, normal), FAST: tdiv(extent, fast), SLOW: tdiv(extent, slow)}.get(speed, speed)
    return step if step > 0 else 1


def step_count(extent, step):
    if extent <= 0:
        return 1
    n = extent // step + (1 if extent % step else 0) + 1
    return min(n, INT_MAX)


def rows(w, first, count):
    return (0, first, w, count)


def cols(h, first, count):
    return (first, 0, count, h)


def stripes(eid, w, h, speed, param, seed):
    horiz = eid < 7
    e, a = (w, h) if horiz else (h, w)
    idx = eid - (0 if horiz else 7)
    if idx == 0:
        size = param
        if param == RANDOMPARAMETER:
            libc.srand(seed)
            r1 = libc.rand()
            r2 = libc.rand()
            d = r2 % 8 + 2
            q = tdiv(e, d)
            size = tmod(r1, q) if q else r1
    else:
        size = 2 ** idx
    size = max(size, 1)
    s = speed_to_step(speed, e, 70, 30, 200)
    if s >= e:
        s = e - 1
    s = max(s, 1)
    count = step_count(e - s, s)
    steps, p = [], 0
    for _ in range(count):
        if p >= e - s:
            p = e - s
        rects = []
        c = 0
        while c < a:
            if horiz:
                rects += [(p, c, s, size), (w - p - s, c + size, s, size)]
            else:
                rects += [(c, p, size, s), (c + size, h - p - s, size, s)]
            c += 2 * size
        steps.append(rects)
        p += s
    return count, steps


def blinds(eid, w, h, speed):
    horiz = eid < 19
    e = h if horiz else w
    idx = eid - (14 if horiz else 19)
    b = [8, 16, 32, 64][idx] if idx < 4 else 128
    n = e // b
    s = speed_to_step(speed, b, 8, 3, 20)
    s = min(max(s, 1), b // 2)
    count = step_count(b - s, s)
    steps, fill = [], s
    for _ in range(count):
        if fill >= b:
            fill = b
        at = [i * b + fill - s for i in range(n + 1)]
        steps.append([rows(w, y, s) if horiz else cols(h, y, s) for y in at])
        fill += s
    return count, steps


def curtain(eid, w, h, speed):
    opening = eid in (24, 26)
    horiz = eid in (26, 27)
    e = h if horiz else w
    m = e // 2
    s = speed_to_step(speed, e, 140, 60, 320)
    band = (lambda c, d: rows(w, c, d - c + 1)) if horiz else (lambda c, d: cols(h, c, d - c + 1))
    steps = []
    if opening:
        s = min(s, e // 4)
        count = step_count(e - m - s, s + 1)
        lo, hi = m, m - 1
        for _ in range(count):
            if hi >= e - 1 - s:
                hi = e - 1 - s
            if lo - s < 0:
                lo = s
            steps.append([band(hi, hi + s), band(lo - s, lo)])
            lo -= s + 1
            hi += s + 1
    else:
        if s > m:
            s = 1
        count = step_count(m, s + 1)
        lo, hi = 0, e - 1
        for _ in range(count):
            if lo >= m:
                lo = m
            steps.append([band(lo, lo + s), band(hi - s, hi)])
            lo += s + 1
            hi -= s + 1
    return count, steps


def bars(w, h, speed):
    s = min(speed_to_step(speed, 16, 16, 8, 40), 8)
    count = step_count(23, s + 1)
    steps, stage = [], 0
    for _ in range(count):
        if stage > 22:
            stage = 23
        if stage <= 8:
            rects = [(16 * i, 0, stage + 1, h) for i in range(w // 16)]
            if w % 16:
                rects.append((16 * (w // 16), 0, w % 16, h))
        else:
            rects = [(0, 16 * i, w, stage - 7) for i in range(h // 16)]
            if h % 16:
                rects.append((0, 16 * (h // 16), w, h % 16))
        steps.append(rects)
        stage += s + 1
    return count, steps


def quarters(w, h, speed):
    a, b = w // 2, h // 2
    rest = w - 2 * a
    s = min(speed_to_step(speed, w, 70, 30, 200), h // 4)
    count = step_count(h - 1 - b - s, s + 1)
    steps, p = [], 0
    for _ in range(count):
        if p >= h - 1 - b - s:
            p = h - 1 - b - s
        rects = [(0, p, a, s + 1), (0, b + p, a, s + 1), (a, h - 1 - b - p - s, a, s + 1), (a, h - 1 - p - s, a, s + 1)]
        if rest > 0:
            rects += [(2 * a, h - 1 - b - p - s, rest, s + 1), (2 * a, h - 1 - p - s, rest, s + 1)]
        steps.append(rects)
        p += s + 1
    return count, steps


def reveal(eid, w, h, speed):
    byrows = eid in (32, 33)
    far = eid in (31, 33)
    e = h if byrows else w
    line = (lambda f, n: rows(w, f, n)) if byrows else (lambda f, n: cols(h, f, n))
    s = speed_to_step(speed, e, 70, 30, 200)
    if s > e // 2:
        s = e // 2 if byrows else 1
    count = step_count(e - 1 - s, s + 1)
    p = e - 1 if far else 0
    steps = []
    for _ in range(count):
        if far:
            if p <= s:
                p = s
            steps.append([line(p - s, s + 1)])
            p -= s + 1
        else:
            if p >= e - 1 - s:
                p = e - 1 - s
            steps.append([line(p, s + 1)])
            p += s + 1
    return count, steps


def lines(eid, w, h):
    byrows = eid in (35, 36)
    e = h if byrows else w
    line = (lambda i: rows(w, i, 1)) if byrows else (lambda i: cols(h, i, 1))
    steps = []
    if eid in (34, 35):
        count = step_count(e, 2)
        odd = e - 1 if e % 2 == 0 else e - 2
        even = 0
        for _ in range(count):
            odd = max(odd, 0)
            even = min(even, e - 1)
            steps.append([line(even), line(odd)])
            even += 2
            odd -= 2
    else:
        count = step_count(2 * e, 2)
        sweep = 0
        for _ in range(count):
            if sweep < e:
                i = sweep
            else:
                i = 2 * e - sweep
                if i % 2 == 0:
                    i += 1
                i = min(max(i, 0), e - 1)
            steps.append([line(i)])
            sweep += 2
    return count, steps


def model(eid, w, h, speed, param, seed):
    if eid <= 13:
        return stripes(eid, w, h, speed, param, seed)
    if eid <= 23:
        return blinds(eid, w, h, speed)
    if eid <= 27:
        return curtain(eid, w, h, speed)
    if eid == 28:
        return bars(w, h, speed)
    if eid == 29:
        return quarters(w, h, speed)
    if eid <= 33:
        return reveal(eid, w, h, speed)
    return lines(eid, w, h)


def extent(eid, w, h):
    """The extent a speed of E pixels is measured against."""
    if eid <= 6 or eid in (19, 20, 21, 22, 23, 24, 25, 29, 30, 31, 34, 37):
        return w
    if eid == 28:
        return 16
    return h


def emit(out, eid, w, h, speed, param, seed):
    count, steps = model(eid, w, h, speed, param, seed)
    out.append("C %d %d %d %d %d %d %d" % (eid, w, h, speed, param, seed, count))
    for rects in steps:
        out.append("S " + " ".join("%d,%d,%d,%d" % r for r in rects))


def main():
    out = []
    if sys.argv[1] == "one":
        emit(out, *[int(v) for v in sys.argv[2:8]])
    else:
        sizes = [(1, 9), (9, 1), (2, 3), (17, 5), (37, 23), (100, 100)]
        if len(sys.argv) > 3:
            sizes = [(int(sys.argv[2]), int(sys.argv[3]))]
        seed = 1
        for w, h in sizes:
            for eid in range(38):
                e = extent(eid, w, h)
                for speed in (NORMAL, FAST, SLOW, 0, 1, 3, e, 4 * e, INT_MAX):
                    seed += 1
                    emit(out, eid, w, h, speed, RANDOMPARAMETER, seed)
        for eid in (0, 7):
            for w, h in sizes:
                for param in (0, -5, 3, INT_MAX, INT_MAX - 1):
                    emit(out, eid, w, h, NORMAL, param, 0)
    sys.stdout.write("\n".join(out) + "\n")


main()
