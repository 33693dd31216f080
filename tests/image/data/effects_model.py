# A model of the colour-effect kernels, written from their formulas alone, for the tests to
# compare the engine with. Reads "kernel p1 p2 ..." on the first line and pixels as hex words
# 0xRRGGBB (one picture, width given as the first parameter) on the second; prints the results
# as hex words.
import math
import sys


def clamp(v):
    if v < 0:
        return 0
    if v > 255:
        return 255
    return int(v)


def channels(c):
    return (c >> 16) & 255, (c >> 8) & 255, c & 255


def word(r, g, b):
    return (r << 16) | (g << 8) | b


def intensity(c):
    r, g, b = channels(c)
    return 0.299 * r + 0.587 * g + 0.114 * b


def modulate(c, pb, ps, ph):
    r, g, b = [v / 255 for v in channels(c)]
    mx, mn = max(r, g, b), min(r, g, b)
    l = (mx + mn) / 2
    d = mx - mn
    if d == 0:
        h = s = 0.0
    else:
        s = d / (mx + mn) if l < 0.5 else d / (2 - mx - mn)
        dr = ((mx - r) / 6 + d / 2) / d
        dg = ((mx - g) / 6 + d / 2) / d
        db = ((mx - b) / 6 + d / 2) / d
        if r == mx:
            h = db - dg
        elif g == mx:
            h = 1 / 3 + dr - db
        else:
            h = 2 / 3 + dg - dr
        if h < 0:
            h += 1
        if h > 1:
            h -= 1
    h += 0.5 * (0.01 * ph - 1)
    while h < 0:
        h += 1
    while h > 1:
        h -= 1
    s *= 0.01 * ps
    l *= 0.01 * pb
    if s == 0:
        v = clamp(255 * l)
        return word(v, v, v)
    m2 = l * (1 + s) if l <= 0.5 else l + s - l * s
    m1 = 2 * l - m2

    def f(x):
        if x < 0:
            x += 1
        if x > 1:
            x -= 1
        if 6 * x < 1:
            return m1 + 6 * x * (m2 - m1)
        if 2 * x < 1:
            return m2
        if 3 * x < 2:
            return m1 + 6 * (2 / 3 - x) * (m2 - m1)
        return m1

    return word(clamp(255 * f(h + 1 / 3)), clamp(255 * f(h)), clamp(255 * f(h - 1 / 3)))


def contrast(c, sign):
    r, g, b = channels(c)
    mx, mn = max(r, g, b), min(r, g, b)
    h = s = v = 0.0
    if mx != 0:
        d = mx - mn
        s = d / mx
        v = mx / 255
        if d != 0:
            if r == mx:
                h = (g - b) / d
            elif g == mx:
                h = 2 + (b - r) / d
            else:
                h = 4 + (r - g) / d
            h /= 6
            if h < 0:
                h += 1
    v += 0.5 * sign * (0.5 * (math.sin(math.pi * (v - 0.5)) + 1) - v)
    v = min(max(v, 0.0), 1.0)
    if s == 0:
        x = clamp(255 * v)
        return word(x, x, x)
    hh = 6 * (h - math.floor(h))
    f = hh - math.floor(hh)
    p, q, t = v * (1 - s), v * (1 - s * f), v * (1 - s * (1 - f))
    out = {0: (v, t, p), 1: (q, v, p), 2: (p, v, t), 3: (p, q, v), 4: (t, p, v), 5: (v, p, q)}.get(
        int(math.floor(hh)), (0, 0, 0))
    return word(*[clamp(255 * x) for x in out])


def gamma_table(gm):
    t = []
    for i in range(256):
        if gm == 0:
            t.append(0)
            continue
        v = 255 * math.pow(i / 255, 1 / gm)
        t.append(0 if v < 0 else 255 if v > 255 else math.trunc(v + 0.5))
    return t


def normalize(px, count, black, white):
    hist = [0] * 256
    for c in px:
        hist[int(intensity(c)) & 255] += 1
    low = high = 0
    run = 0
    for i in range(256):
        run += hist[i]
        if run > black:
            low = i
            break
    run = 0
    for j in range(255, 0, -1):
        run += hist[j]
        if run > count - white:
            high = j
            break
    if low == high:
        return px

    def m(v):
        if v < low:
            return 0
        if v > high:
            return 255
        return math.trunc(255 * (v - low) / (high - low))

    return [word(*[m(v) for v in channels(c)]) for c in px]


def sepia(px, t):
    t = min(max(t, 0), 255)
    out = []
    for c in px:
        i = intensity(c)
        r = 255 if i > t else clamp(i + 255 - t)
        g = 255 if i > 7 * t / 6 else clamp(i + 255 - 7 * t / 6)
        b = 0 if i < t / 6 else clamp(i - t / 6)
        if t / 7 > g:
            g = clamp(t / 7)
        if t / 7 > b:
            b = clamp(t / 7)
        out.append(word(r, g, b))
    n = len(px)
    out = normalize(out, n, math.trunc(0.02 * n), math.trunc(0.99 * n))
    return [contrast(c, 1) for c in out]


def main():
    args = sys.stdin.readline().split()
    px = [int(w, 16) for w in sys.stdin.readline().split()]
    k = args[0]
    if k == 'modulate':
        pb, ps, ph = [math.trunc(100 * max(float(a), 0)) for a in args[1:4]]
        out = [modulate(c, pb, ps, ph) for c in px]
    elif k == 'contrast':
        sign = 1 if int(args[1]) else -1
        out = px
        for _ in range(int(args[2])):
            out = [contrast(c, sign) for c in out]
    elif k == 'gamma':
        tables = [None if float(a) == 1.0 else gamma_table(max(float(a), 0)) for a in args[1:4]]
        out = []
        for c in px:
            ch = list(channels(c))
            out.append(word(*[t[v] if t else v for t, v in zip(tables, ch)]))
    elif k == 'solarize':
        t = min(max(int(args[1]), 0), 255)
        out = [word(*[255 - v if v > t else v for v in channels(c)]) for c in px]
    elif k == 'grey':
        out = [word(*[int(intensity(c))] * 3) for c in px]
    elif k == 'twotone':
        out = [0 if int(intensity(c)) < 129 else 0xFFFFFF for c in px]
    elif k == 'sepia':
        out = sepia(px, int(args[1]))
    elif k == 'normalize':
        out = normalize(px, len(px), int(args[1]), int(args[2]))
    else:
        sys.exit('unknown kernel ' + k)
    print(' '.join('%06X' % c for c in out))


main()
