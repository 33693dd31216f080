#!/usr/bin/env python3
"""The accumulating soft edge, computed with numpy as the sum of (2r + 1)^2 shifted copies of a
coverage plane, divided by 2r + 1 and capped at 255, with the colour blended through every
shifted copy (offset i outer, j inner) into the target pixels.

Usage: edge_oracle.py OUT r transparency
Writes, one line each: w h tw th x y color transparency; the coverage; the target's starting
pixels; the expected pixels; the expected alpha (the target alpha starts at 0).
"""
import sys

import numpy as np

out, r, t = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = np.random.default_rng(1000 + r)
w, h, x, y = 9, 6, 2, 1
span = 2 * r + 1
tw, th = w + span + 3, h + span + 2
cov = rng.integers(0, 256, size=(h, w), dtype=np.int64)
cov[rng.random((h, w)) < 0.3] = 0
cov[rng.random((h, w)) < 0.3] = 255
color = 0xFF8040
pixels = rng.integers(0, 1 << 24, size=(th, tw), dtype=np.int64)
start = pixels.copy()

acc = np.zeros((h + span, w + span), dtype=np.int64)
channels = [(pixels >> s) & 0xFF for s in (16, 8, 0)]
colour = [(color >> s) & 0xFF for s in (16, 8, 0)]
for i in range(span):
    for j in range(span):
        for ch, c in zip(channels, colour):
            d = ch[y + j:y + j + h, x + i:x + i + w]
            blended = d + (((c - d) * cov) >> 8)
            ch[y + j:y + j + h, x + i:x + i + w] = np.where(cov == 255, c, np.where(cov == 0, d, blended))
        acc[j:j + h, i:i + w] += cov
pixels = (channels[0] << 16) | (channels[1] << 8) | channels[2]
acc = np.minimum(acc // span, 255)
alpha = np.zeros((th, tw), dtype=np.int64)
stored = acc if t == 0 else (255 - t) * acc // 255
region = alpha[y:y + h + span, x:x + w + span]
alpha[y:y + h + span, x:x + w + span] = np.where(acc != 0, stored, region)

with open(out, "w") as f:
    f.write(f"{w} {h} {tw} {th} {x} {y} {color} {t}\n")
    for a in (cov, start, pixels, alpha):
        f.write(" ".join(str(int(v)) for v in a.ravel()) + "\n")
