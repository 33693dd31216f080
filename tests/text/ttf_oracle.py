#!/usr/bin/python3
"""The glyph images and measures an independent renderer gives for a face: PIL's ImageFont in its
basic layout for the coverage images, python-freetype for the one-bit images, the sizing extents,
the advances and the kerning. PIL hints one-bit glyphs for monochrome targets, which moves stems
by whole pixels; the engine renders its normally hinted outline in one bit, as python-freetype
does here with the same flags.

usage: ttf_oracle.py OUT (FONTPATH PPEM)...
For each face a line "face PATH ascent T100 B100 unitsPerEm", then per character
"L code left top width rows hex", "1 code left top width rows hex" (mono pixels as 0/1) and
"adv code advance26.6", and "kern left right k" for the pairs asked."""
import ctypes
import sys

import freetype
from PIL import ImageFont

CODES = list(range(0x21, 0x7F)) + [0xC0, 0xC4, 0xE9, 0xF1, 0xDF, 0xA9]
PAIRS = ["AV", "To", "AA", "Ty", "VA"]
LOAD = freetype.FT_LOAD_NO_AUTOHINT


def extents100(face):
    face.set_char_size(0, 100 * 64, 72, 72)
    above = below = 0
    for code in range(0x21, 0x100):
        if not face.get_char_index(code):
            continue
        face.load_char(code, freetype.FT_LOAD_RENDER | LOAD)
        g = face.glyph
        above = max(above, g.bitmap_top)
        below = max(below, g.bitmap.rows - g.bitmap_top)
    return above, below


def main():
    out = open(sys.argv[1], "w")
    args = sys.argv[2:]
    for i in range(0, len(args), 2):
        path, ppem = args[i], int(args[i + 1])
        face = freetype.Face(path)
        above, below = extents100(face)
        font = ImageFont.truetype(path, ppem, layout_engine=ImageFont.Layout.BASIC)
        ascent = font.getmetrics()[0]
        out.write("face %s %d %d %d %d\n" % (path, ascent, above, below, face.units_per_EM))
        face.set_pixel_sizes(0, ppem)
        for code in CODES:
            if not face.get_char_index(code):
                continue
            im, (ox, oy) = font.getmask2(chr(code), "L")
            w, h = im.size
            px = [im.getpixel((x, y)) for y in range(h) for x in range(w)]
            out.write("L %d %d %d %d %d %s\n" % (code, ox, ascent - oy, w, h, bytes(px).hex()))
            face.load_char(code, LOAD)
            face.glyph.render(freetype.FT_RENDER_MODE_MONO)
            b = face.glyph.bitmap
            bits = [(b.buffer[y * b.pitch + x // 8] >> (7 - x % 8)) & 1 for y in range(b.rows) for x in range(b.width)]
            out.write("1 %d %d %d %d %d %s\n" % (code, face.glyph.bitmap_left, face.glyph.bitmap_top, b.width, b.rows,
                                                 bytes(bits).hex()))
            # Synthetic bold grows the outline by the strength s (metrics by 2s), the slant shears
            # it by 0x6000 / 0x10000.
            strength = ((face.units_per_EM * face.size.y_scale + 0x8000) >> 16) // 24
            for tag in ("B", "I"):
                face.load_char(code, LOAD)
                outline = ctypes.byref(face.glyph.outline._FT_Outline)
                if tag == "B":
                    freetype.FT_Outline_Embolden(outline, strength)
                else:
                    shear = freetype.FT_Matrix(0x10000, 0x6000, 0, 0x10000)
                    freetype.FT_Outline_Transform(outline, ctypes.byref(shear))
                face.glyph.render(freetype.FT_RENDER_MODE_NORMAL)
                g = face.glyph
                b = g.bitmap
                px = [b.buffer[y * b.pitch + x] for y in range(b.rows) for x in range(b.width)]
                out.write("%s %d %d %d %d %d %s\n" % (tag, code, g.bitmap_left, g.bitmap_top, b.width, b.rows,
                                                      bytes(px).hex()))
            out.write("strength %d\n" % strength)
            face.load_char(code, LOAD)
            out.write("adv %d %d\n" % (code, face.glyph.metrics.horiAdvance))
        face.load_char(32, LOAD)
        out.write("adv 32 %d\n" % face.glyph.metrics.horiAdvance)
        for pair in PAIRS:
            k = face.get_kerning(pair[0], pair[1], freetype.FT_KERNING_UNSCALED).x if face.has_kerning else 0
            out.write("kern %d %d %d\n" % (ord(pair[0]), ord(pair[1]), k))


if __name__ == "__main__":
    main()
