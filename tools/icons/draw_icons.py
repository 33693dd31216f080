#!/usr/bin/python3
# Draws the player's five built-in window icons (16, 24, 32, 48 and 256 pixels square) as PNG
# files with alpha into this folder. Run once by hand; the PNG files are what the build embeds.
import os
from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = (16, 24, 32, 48, 256)


def draw(size):
    # Drawn four times larger and reduced, so that edges are smooth at every size.
    big = size * 4
    img = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    pad = big // 16
    radius = big // 5
    for i in range(big - 2 * pad):
        # a vertical gradient from deep blue to violet inside a rounded square
        t = i / max(1, big - 2 * pad - 1)
        colour = (int(40 + 110 * t), int(60 - 20 * t), int(200 - 40 * t), 255)
        d.line([(pad, pad + i), (big - pad - 1, pad + i)], fill=colour)
    mask = Image.new("L", (big, big), 0)
    ImageDraw.Draw(mask).rounded_rectangle([pad, pad, big - pad - 1, big - pad - 1], radius=radius, fill=255)
    img.putalpha(mask)
    # a white "M" of three strokes
    w = big - 2 * pad
    x0, x1 = pad + w * 0.22, pad + w * 0.78
    y0, y1 = pad + w * 0.25, pad + w * 0.75
    stroke = max(4, int(w * 0.11))
    d = ImageDraw.Draw(img)
    d.line([(x0, y1), (x0, y0), (pad + w * 0.5, pad + w * 0.55), (x1, y0), (x1, y1)],
           fill=(255, 255, 255, 255), width=stroke, joint="curve")
    return img.resize((size, size), Image.LANCZOS)


for s in SIZES:
    draw(s).save(os.path.join(HERE, "icon%d.png" % s), optimize=True)
