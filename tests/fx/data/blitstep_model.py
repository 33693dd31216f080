#!/usr/bin/python3
"""What a step blit into a layer image should leave in the planes, computed with PIL.

Usage: blitstep_model.py DIR. DIR holds params.txt (key=value lines) and the planes as raw files:
src_pixels.rgb, src_mask.l, src_alpha.l, src_pens.l (source size), dst_pixels.rgb, dst_mask.l,
dst_alpha.l, dst_pens.l, eff_mask.l, eff_alpha.l (destination size); masks hold 0 or 255 per
pixel. Each destination plane present is written back as out_<name>.
"""
import os
import sys

from PIL import Image, ImageChops

ADD, THROUGH, ERASE, NOEFFECTPLANES, FILL = 0x01, 0x02, 0x04, 0x10, 0x40

folder = sys.argv[1]
p = {}
with open(os.path.join(folder, "params.txt")) as f:
    for line in f:
        k, v = line.strip().split("=")
        p[k] = int(v)
sw, sh, dw, dh = p["srcW"], p["srcH"], p["dstW"], p["dstH"]
flags = p["flags"]


def load(name, size):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return None
    mode = "RGB" if name.endswith(".rgb") else "L"
    with open(path, "rb") as f:
        return Image.frombytes(mode, size, f.read())


src = {n: load("src_" + n, (sw, sh)) for n in ("pixels.rgb", "mask.l", "alpha.l", "pens.l")}
dst = {n: load(n, (dw, dh)) for n in ("dst_pixels.rgb", "dst_mask.l", "dst_alpha.l", "dst_pens.l",
                                      "eff_mask.l", "eff_alpha.l")}

# The rectangle where source and destination are both inside their planes.
sx, sy, dx, dy, w, h = p["srcX"], p["srcY"], p["dstX"], p["dstY"], p["width"], p["height"]
draw = sx >= 0 and sy >= 0
x0 = max(0, -dx, -sx)
y0 = max(0, -dy, -sy)
x1 = min(w, dw - dx, sw - sx)
y1 = min(h, dh - dy, sh - sy)
draw = draw and x1 > x0 and y1 > y0
sbox = (sx + x0, sy + y0, sx + x1, sy + y1)
dpos = (dx + x0, dy + y0)
dbox = (dpos[0], dpos[1], dx + x1, dy + y1)
size = (x1 - x0, y1 - y0)


def fill(plane, value):
    plane.paste(value, dbox)


def put(plane, piece, mask=None):
    plane.paste(piece, dpos, mask)


context = p["ctx"] == 1
effect = context and not flags & NOEFFECTPLANES
if draw:
    if flags & ERASE:
        value = 255 if flags & FILL else 0
        if dst["dst_alpha.l"] is not None:
            fill(dst["dst_alpha.l"], value)
            if effect and dst["eff_alpha.l"] is not None:
                fill(dst["eff_alpha.l"], value)
        else:
            if dst["dst_mask.l"] is not None:
                fill(dst["dst_mask.l"], value)
            if effect and dst["eff_mask.l"] is not None:
                fill(dst["eff_mask.l"], value)
    else:
        smask, salpha, spens = src["mask.l"], src["alpha.l"], src["pens.l"]
        if smask is not None:
            piece = smask.crop(sbox)
            if dst["dst_mask.l"] is not None:
                if flags & ADD:
                    piece = ImageChops.lighter(dst["dst_mask.l"].crop(dbox), piece)
                put(dst["dst_mask.l"], piece)
            if effect and dst["eff_mask.l"] is not None:
                fill(dst["eff_mask.l"], 255)
        elif salpha is not None:
            piece = salpha.crop(sbox)
            if dst["dst_alpha.l"] is not None:
                if flags & ADD:
                    put(dst["dst_alpha.l"], piece, piece.point(lambda v: 255 if v else 0))
                else:
                    put(dst["dst_alpha.l"], piece)
            if effect and dst["eff_alpha.l"] is not None:
                fill(dst["eff_alpha.l"], 255)
        elif dst["dst_mask.l"] is not None:
            if spens is not None:
                key = p["transparentPen"]
                shown = spens.crop(sbox).point(lambda v: 0 if v == key else 255)
                put(dst["dst_mask.l"], ImageChops.lighter(dst["dst_mask.l"].crop(dbox), shown))
            else:
                fill(dst["dst_mask.l"], 255)

        pens = src["pixels.rgb"] is None
        through = flags & THROUGH and (smask is not None or salpha is not None)
        if not through:
            if pens and spens is not None and dst["dst_pens.l"] is not None:
                put(dst["dst_pens.l"], spens.crop(sbox))
            elif not pens and dst["dst_pixels.rgb"] is not None:
                put(dst["dst_pixels.rgb"], src["pixels.rgb"].crop(sbox))
        elif smask is not None and dst["dst_pens.l"] is not None:
            if spens is not None:
                put(dst["dst_pens.l"], spens.crop(sbox), smask.crop(sbox))
        elif smask is not None:
            if not pens and dst["dst_pixels.rgb"] is not None:
                put(dst["dst_pixels.rgb"], src["pixels.rgb"].crop(sbox), smask.crop(sbox))
        elif not pens and dst["dst_pixels.rgb"] is not None:
            # Blended by the alpha: PIL's paste through an "L" mask.
            put(dst["dst_pixels.rgb"], src["pixels.rgb"].crop(sbox), salpha.crop(sbox))

for name, plane in dst.items():
    if plane is not None:
        with open(os.path.join(folder, "out_" + name), "wb") as f:
            f.write(plane.tobytes())
