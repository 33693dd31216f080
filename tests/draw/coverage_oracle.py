#!/usr/bin/python3
# Coverage images drawn by python3-opencv, for the coverage renderer's tests. One job per line:
#   fill W H x0 y0 x1 y1 ...           (int32 points with 16 fractional bits)
#   poly W H THICK AA x0 y0 ...        (closed outline)
#   line W H THICK AA x1 y1 x2 y2      (whole pixels)
#   compose BG COLOR STRENGTH AA JOB...  (the job's coverage composited onto a W x H image of BG)
# writes one line per job: the W x H bytes in hex, row after row (a composite: R, G, B per pixel).
import sys

import cv2
import numpy as np



def coverage(f):
    kind, w, h = f[0], int(f[1]), int(f[2])
    img = np.zeros((h, w), np.uint8)
    if kind == "fill":
        pts = np.array([int(v) for v in f[3:]], np.int32).reshape(-1, 2)
        cv2.fillPoly(img, [pts], 255, cv2.LINE_8, 16)
    elif kind == "poly":
        thick, aa = int(f[3]), int(f[4])
        pts = np.array([int(v) for v in f[5:]], np.int32).reshape(-1, 2)
        cv2.polylines(img, [pts], True, 255, thick, cv2.LINE_AA if aa else cv2.LINE_8, 16)
    else:
        thick, aa = int(f[3]), int(f[4])
        x1, y1, x2, y2 = (int(v) for v in f[5:9])
        cv2.line(img, (x1, y1), (x2, y2), 255, thick, cv2.LINE_AA if aa else cv2.LINE_8, 0)
    return img


def compose(bg, color, strength, aa, cov):
    # Without smoothing every covered pixel takes the strength; with it coverage x strength / 255.
    cov = cov.astype(np.int64)
    k = (cov * strength) // 255 if aa else np.where(cov > 0, strength, 0)
    h, w = cov.shape
    out = np.zeros((h, w, 3), np.int64)
    for i, shift in enumerate((16, 8, 0)):
        old = (bg >> shift) & 255
        pen = (color >> shift) & 255
        out[:, :, i] = np.where(k == 255, pen, old + (((pen - old) * k) >> 8))
    return out.astype(np.uint8)


for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    if f[0] == "compose":
        bg, color, strength, aa = int(f[1], 0), int(f[2], 0), int(f[3]), int(f[4])
        img = compose(bg, color, strength, aa, coverage(f[5:]))
    else:
        img = coverage(f)
    sys.stdout.write(img.tobytes().hex() + "\n")
