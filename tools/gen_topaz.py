#!/usr/bin/env python3
"""Generates the built-in topaz strike (src/text/amiga_topaz_data.cpp) from the project's own
8 x 8 design in tools/fonts/topaz_glyphs.txt.

The strike is 188 bytes per row by 8 rows: one 8-pixel image per byte column. Codes 32 to 126,
127 and the printable codes 160 to 255 have images; the accented letters are their base letter
with an accent laid over it. Codes 128 to 159 and the slot for codes outside the font share
127's box, and a few codes share the image of a look-alike, so that 225 slots fit 188 images.

Usage: gen_topaz.py [output file]   (default: src/text/amiga_topaz_data.cpp)
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MODULO = 188
LOW, HIGH = 32, 255
SLOTS = HIGH - LOW + 2

# Codes drawn with another code's image.
SHARED = {160: ord(' '), 166: ord('|'), 173: ord('-'), 184: ord(',')}

# Accented letters: code -> (base letter, accent).
ACCENTED = {}
for base, first, accents in (
    ('A', 192, 'grave acute circ tilde diaer ring'), ('E', 200, 'grave acute circ diaer'),
    ('I', 204, 'grave acute circ diaer'), ('O', 210, 'grave acute circ tilde diaer'),
    ('U', 217, 'grave acute circ diaer'), ('a', 224, 'grave acute circ tilde diaer ring'),
    ('e', 232, 'grave acute circ diaer'), ('i', 236, 'grave acute circ diaer'),
    ('o', 242, 'grave acute circ tilde diaer'), ('u', 249, 'grave acute circ diaer'),
):
    for n, accent in enumerate(accents.split()):
        ACCENTED[first + n] = (base, accent)
ACCENTED.update({199: ('C', 'cedilla'), 209: ('N', 'tilde'), 221: ('Y', 'acute'), 231: ('c', 'cedilla'),
                 241: ('n', 'tilde'), 253: ('y', 'acute'), 255: ('y', 'diaer')})

# One row above a capital (row 0), two rows above a small letter (rows 0 and 1).
CAPITAL_ACCENTS = {'grave': '..#.....', 'acute': '....#...', 'circ': '..#.#...', 'tilde': '.#.#.#..',
                   'diaer': '.#...#..', 'ring': '...#....'}
SMALL_ACCENTS = {'grave': ['..#.....', '...#....'], 'acute': ['....#...', '...#....'],
                 'circ': ['...#....', '..#.#...'], 'tilde': ['..##.#..', '.#..#...'],
                 'diaer': ['..#.#...', '........'], 'ring': ['...#....', '..#.#...']}


def read_design(path):
    glyphs = {}
    code, rows = None, []
    for line in open(path, encoding='ascii'):
        line = line.rstrip('\n')
        if line.startswith('#') and code is None:
            continue
        if line.startswith('= '):
            if code is not None:
                raise SystemExit('glyph %d has %d rows' % (code, len(rows)))
            key = line[2:]
            code = ord(key[1]) if key[0] in '\'"' else int(key)
            rows = []
            continue
        if code is None:
            continue
        if len(line) != 8 or set(line) - set('#.'):
            raise SystemExit('glyph %d: bad row %r' % (code, line))
        rows.append(line)
        if len(rows) == 8:
            if code in glyphs:
                raise SystemExit('glyph %d twice' % code)
            glyphs[code] = rows
            code = None
    return glyphs


def overlay(rows, top):
    out = list(rows)
    for i, accent in enumerate(top):
        out[i] = ''.join('#' if a == '#' or b == '#' else '.' for a, b in zip(out[i], accent))
    return out


def accented(glyphs, base, accent):
    rows = list(glyphs[ord(base)])
    if accent == 'cedilla':
        rows[7] = '...#....' if base.isupper() else '..#.....'
        return rows
    if base.isupper():
        # The capital gives up one of its repeated rows to make room for the accent.
        body = rows[:7]
        drop = next((r for r in range(1, 6) if body[r] == body[r + 1]), 3)
        return [CAPITAL_ACCENTS[accent]] + body[:drop] + body[drop + 1:] + [rows[7]]
    if base == 'y':  # its arms start on row 1
        return overlay(['........'] + rows[1:], [CAPITAL_ACCENTS[accent]])
    return overlay(['........', '........'] + rows[2:], SMALL_ACCENTS[accent])


def image_bytes(rows):
    return [int(row.replace('#', '1').replace('.', '0'), 2) for row in rows]


def build():
    glyphs = read_design(os.path.join(HERE, 'fonts', 'topaz_glyphs.txt'))
    for code, (base, accent) in ACCENTED.items():
        if code in glyphs:
            raise SystemExit('glyph %d is both drawn and composed' % code)
        glyphs[code] = accented(glyphs, base, accent)
    images, index = [], {}

    def image_of(code):
        if code not in index:
            index[code] = len(images)
            images.append(image_bytes(glyphs[code]))
        return index[code]

    slots = []
    for code in range(LOW, HIGH + 1):
        if 128 <= code <= 159:
            slots.append(image_of(127))
        elif code in SHARED:
            slots.append(image_of(SHARED[code]))
        elif code in glyphs:
            slots.append(image_of(code))
        else:
            raise SystemExit('no glyph for code %d' % code)
    slots.append(image_of(127))
    if len(images) > MODULO:
        raise SystemExit('%d images do not fit a strike of %d' % (len(images), MODULO))
    strike = [[0] * MODULO for _ in range(8)]
    for i, image in enumerate(images):
        for row in range(8):
            strike[row][i] = image[row]
    return strike, slots


def write(path):
    strike, slots = build()
    out = ['// Generated by tools/gen_topaz.py from tools/fonts/topaz_glyphs.txt: do not edit.',
           '#include "text/amiga_font.h"', '',
           'const uint8_t amiga_TopazStrike[AMIGA_TOPAZ_MODULO * 8] = {']
    for row in strike:
        for start in range(0, MODULO, 16):
            out.append('    ' + ' '.join('0x%02X,' % b for b in row[start:start + 16]))
    out.append('};')
    out.append('')
    out.append('const AmigaGlyphLocation amiga_TopazLocations[AMIGA_TOPAZ_SLOTS] = {')
    for start in range(0, SLOTS, 8):
        out.append('    ' + ' '.join('{%d, 8},' % (8 * s) for s in slots[start:start + 8]))
    out.append('};')
    with open(path, 'w', encoding='ascii') as f:
        f.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    write(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, 'src', 'text', 'amiga_topaz_data.cpp'))
