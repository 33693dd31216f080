#!/usr/bin/env python3
"""Draws texts in the built-in 8 x 8 font as its design file has it (tools/fonts/topaz_glyphs.txt),
one cell per character, row 0 of a line at its y, onto a plain picture.

Usage: topaz_oracle.py OUT.ppm WIDTH HEIGHT RRGGBB ITEM...
ITEM is x:y:RRGGBB:HEXTEXT, the text in hex bytes, lines split at line feeds (8 pixels apart).
"""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def read_design():
    glyphs, code, rows = {}, None, []
    for line in open(os.path.join(ROOT, 'tools', 'fonts', 'topaz_glyphs.txt'), encoding='ascii'):
        line = line.rstrip('\n')
        if line.startswith('#') and code is None:
            continue
        if line.startswith('= '):
            key = line[2:]
            code = ord(key[1]) if key[0] in '\'"' else int(key)
            rows = []
            continue
        if code is not None and line:
            rows.append(line)
            if len(rows) == 8:
                glyphs[code] = rows
                code = None
    return glyphs


def main():
    out, width, height, background = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    bg = bytes.fromhex(background)
    picture = bytearray(bg * (width * height))
    glyphs = read_design()
    for item in sys.argv[5:]:
        x0, y0, colour, text = item.split(':')
        c = bytes.fromhex(colour)
        for n, line in enumerate(bytes.fromhex(text).split(b'\n')):
            for i, ch in enumerate(line):
                for gy, row in enumerate(glyphs[ch]):
                    for gx, cell in enumerate(row):
                        x, y = int(x0) + 8 * i + gx, int(y0) + 8 * n + gy
                        if cell == '#' and 0 <= x < width and 0 <= y < height:
                            picture[3 * (y * width + x):3 * (y * width + x) + 3] = c
    with open(out, 'wb') as f:
        f.write(b'P6\n%d %d\n255\n' % (width, height))
        f.write(picture)


main()
