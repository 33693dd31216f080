#!/usr/bin/env python3
"""A model of the still water ripple and swirl, written from their description apart from the
engine: reads a picture (one line per pixel: colour, mask bit, plane byte) and prints the picture
the effect makes of it in the same form.

Usage: warp_model.py ripple W H wavelength amplitude phase centrex centrey < picture
       warp_model.py swirl W H degrees < picture
"""
import math
import sys


def table(fn):
    out, x = [], 0.0
    for _ in range(6300):
        out.append(fn(x))
        x += 0.001
    return out


def clamp(v, limit):
    if not v > 0:
        return 0
    if v >= limit - 1:
        return limit - 1
    return int(v)


def ripple_points(w, h, wavelength, amplitude, phase, fx, fy):
    wavelength = max(wavelength, 1)
    fx = min(max(fx, 0.0), 1.0)
    fy = min(max(fy, 0.0), 1.0)
    cx, cy = int(w * fx), int(h * fy)
    radius = max(cx, cy)
    sines = table(math.sin)
    points = []
    for y in range(h):
        for x in range(w):
            d = math.isqrt((x - cx) ** 2 + (y - cy) ** 2)
            if radius == 0:
                k = 0.0
            else:
                theta = 2 * math.pi * d / wavelength - phase
                while theta < 0:
                    theta += 2 * math.pi
                while theta > 2 * math.pi:
                    theta -= 2 * math.pi
                s = sines[int(theta / 0.001)]
                k = amplitude * s * (radius - d) / radius
                if d != 0:
                    k *= wavelength / d
            points.append((clamp(x + (x - cx) * k, w), clamp(y + (y - cy) * k, h)))
    return points


def swirl_points(w, h, degrees):
    degrees = min(max(degrees, -359), 359)
    sines, cosines = table(math.sin), table(math.cos)
    cx, cy = 0.5 * w, 0.5 * h
    radius = max(cx, cy)
    xs, ys = (1.0, w / h) if w > h else (h / w, 1.0)
    phi = degrees * math.pi / 180
    points = []
    for y in range(h):
        for x in range(w):
            dx, dy = xs * (x - cx), ys * (y - cy)
            q = dx * dx + dy * dy
            if q >= radius * radius:
                points.append((x, y))
                continue
            f = 1 - math.isqrt(int(q)) / radius
            a = phi * (f * f)
            if degrees >= 0:
                i = min(max(int(a / 0.001), 0), 6299)
                sa, ca = sines[i], cosines[i]
            else:
                sa, ca = math.sin(a), math.cos(a)
            points.append((clamp((ca * dx - sa * dy) / xs + cx, w), clamp((sa * dx + ca * dy) / ys + cy, h)))
    return points


def main():
    kind, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    a = sys.argv[4:]
    if kind == 'ripple':
        points = ripple_points(w, h, int(a[0]), int(a[1]), int(a[2]), float(a[3]), float(a[4]))
    else:
        points = swirl_points(w, h, int(a[0]))
    picture = [line.split() for line in sys.stdin if line.strip()]
    for sx, sy in points:
        print(' '.join(picture[sy * w + sx]))


main()
