#!/usr/bin/env python3
"""Writes Amiga disk fonts and what the engine must make of them, from the format's tables alone
(contents file: id, count, 260-byte entries; size file: the load file whose pointers count from
offset 32, the header fields at 50 and 110 on, the colour fields at 144 on).

Usage: gen_amiga_fixtures.py OUTDIR

OUTDIR gets a fonts/ tree, damaged variants under bad/, and expect.txt with one line per case:
  measure FONT SIZE ENCODING SPACING HEXTEXT WIDTH HEIGHT MINX MINY MAXX MAXY
  mask FONT SIZE ENCODING SPACING HEXTEXT PBMFILE          (pen -1 into a mask, at x = -min(minx, 0))
  pens FONT SIZE ENCODING SPACING HEXTEXT PGMFILE          (pen -1 into a pen plane, likewise)
  palette FONT SIZE DEPTH RRGGBB...                        (the colours the font's pens stand for)
  bad FILE                                                 (a contents file that must not open)
"""
import os
import struct
import sys

OUT = sys.argv[1]


def glyph(rows):
    return [r for r in rows.strip().split()]


class SizeFile:
    """One size file: the fields a test sets, laid out as the format says."""

    def __init__(self, ysize, baseline, xsize, lo, hi, glyphs, proportional=False, spacing=None, kerning=None,
                 color=None):
        self.ysize, self.baseline, self.xsize = ysize, baseline, xsize
        self.lo, self.hi = lo, hi
        self.glyphs = glyphs            # one list of rows per slot (hi - lo + 2 slots)
        self.proportional = proportional
        self.spacing, self.kerning = spacing, kerning
        self.color = color              # dict(depth, pick, colours, planes) or None
        assert len(glyphs) == hi - lo + 2
        self.locations = []
        x = 0
        for g in glyphs:
            w = len(g[0]) if g else 0
            self.locations.append((x, w))
            x += w
        self.modulo = ((x + 15) // 16) * 2

    def pixel(self, slot, gx, gy):
        """The glyph's pen (colour fonts) or bit at a glyph position."""
        ch = self.glyphs[slot][gy][gx]
        return 0 if ch == '.' else int(ch) if ch.isdigit() else 1

    def strike_plane(self, bit=None):
        rows = []
        for y in range(self.ysize):
            row = bytearray(self.modulo)
            for slot, (off, w) in enumerate(self.locations):
                for gx in range(w):
                    v = self.pixel(slot, gx, y)
                    on = v & (1 << bit) if bit is not None else v
                    if on:
                        X = off + gx
                        row[X >> 3] |= 0x80 >> (X & 7)
            rows.append(bytes(row))
        return b''.join(rows)

    def bytes(self, overrides=None):
        o = overrides or {}
        data = bytearray(200)
        data[0:4] = struct.pack('>I', 0x3F3)
        tables = bytearray()

        def put(blob):
            nonlocal tables
            pointer = 200 + len(tables) - 32
            tables += blob
            while len(tables) % 4:
                tables += b'\0'
            return pointer

        n = self.hi - self.lo + 2
        loc = b''.join(struct.pack('>HH', *l) for l in self.locations)
        if 'location' in o:
            loc = struct.pack('>HH', *o['location']) + loc[4:]
        p_loc = put(loc)
        p_space = put(b''.join(struct.pack('>h', v) for v in self.spacing)) if self.spacing else 0
        p_kern = put(b''.join(struct.pack('>h', v) for v in self.kerning)) if self.kerning else 0
        style = 0
        p_strike = 0
        if self.color:
            style |= 0x40
            c = self.color
            colours = c['colours']
            count = o.get('colours', len(colours))
            p_table = put(b''.join(struct.pack('>H', v) for v in colours))
            p_record = put(struct.pack('>HHI', 0, count, p_table))
            pointers = []
            for p in range(8):
                if p < c['read_planes']:
                    pointers.append(put(self.strike_plane(bit=p)))
                elif p < c['pointers']:
                    pointers.append(0x7FFFFF00)   # far past the file: must not be read
                else:
                    pointers.append(0)
            if o.get('no_planes'):
                pointers = [0] * 8
            data[144] = c['depth']
            data[148] = c['pick']
            data[149] = 0
            data[150:154] = struct.pack('>I', p_record)
            for p in range(8):
                data[154 + 4 * p:158 + 4 * p] = struct.pack('>I', pointers[p])
        else:
            p_strike = put(self.strike_plane())
        data[50:52] = struct.pack('>H', 0x0F80)
        data[110:112] = struct.pack('>H', o.get('ysize', self.ysize))
        data[112] = style
        data[113] = 0x20 if self.proportional else 0
        data[114:116] = struct.pack('>H', self.xsize)
        data[116:118] = struct.pack('>H', self.baseline)
        data[118:120] = struct.pack('>H', 1)
        data[122] = self.lo
        data[123] = o.get('hi', self.hi)
        data[124:128] = struct.pack('>I', p_strike)
        data[128:130] = struct.pack('>H', self.modulo)
        data[130:134] = struct.pack('>I', p_loc)
        data[134:138] = struct.pack('>I', p_space)
        data[138:142] = struct.pack('>I', o.get('kernptr', p_kern))
        blob = bytes(data) + bytes(tables)
        if 'truncate' in o:
            blob = blob[:o['truncate']]
        return blob

    # The engine's rules, as the format's description gives them.
    def slot(self, c):
        return c - self.lo if self.lo <= c <= self.hi else self.hi - self.lo + 1

    def advance(self, slot, spacing):
        return (self.spacing[slot] if self.spacing else self.xsize) + spacing

    def layout(self, codes, spacing):
        pen, placed = 0, []
        for c in codes:
            s = self.slot(c)
            if self.kerning:
                pen += self.kerning[s]
            placed.append((s, pen))
            a = self.advance(s, spacing)
            if a >= 0:
                pen += a
        return pen, placed

    def measure(self, codes, spacing):
        h, miny, maxy = self.ysize, -self.baseline, self.ysize - 1 - self.baseline
        if not self.proportional and not self.spacing and not self.kerning:
            step = self.xsize + spacing
            if step < 0:
                width, spacing = 0, 0
            else:
                width = len(codes) * step
            return width, h, 0, miny, max(width - 1 - spacing, 0), maxy
        width, placed = self.layout(codes, spacing)
        minx = maxx = 0
        for s, left in placed:
            minx = min(minx, left)
            maxx = max(maxx, left + self.locations[s][1])
        return width, h, minx, miny, maxx - 1, maxy

    def draw(self, codes, spacing):
        width, h, minx, miny, maxx, maxy = self.measure(codes, spacing)
        shift = -min(minx, 0)
        W = max(maxx + 1 + shift, 1)
        img = [[0] * W for _ in range(self.ysize)]
        _, placed = self.layout(codes, spacing)
        for s, left in placed:
            for gy in range(self.ysize):
                for gx in range(self.locations[s][1]):
                    X = left + shift + gx
                    v = self.pixel(s, gx, gy)
                    if self.color:
                        v = sum(1 << p for p in range(self.color['read_planes']) if v & (1 << p))
                    if 0 <= X < W and v:
                        img[gy][X] = v if self.color else 1
        return W, img


def contents(entries, fid=0x0F00, count=None, raw_names=None):
    blob = struct.pack('>Hh', fid, len(entries) if count is None else count)
    for i, (name, height) in enumerate(entries):
        raw = raw_names[i] if raw_names and i in raw_names else name.encode('latin-1') + b'\0'
        blob += raw.ljust(256, b'\0')[:256] + struct.pack('>HH', height, 0)
    return blob


def write(rel, data):
    path = os.path.join(OUT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)


def write_pbm(rel, W, img):
    rows = ['%s' % ' '.join(str(v) for v in row) for row in img]
    write(rel, ('P1\n%d %d\n' % (W, len(img)) + '\n'.join(rows) + '\n').encode())


def write_pgm(rel, W, img):
    rows = [' '.join(str(v) for v in row) for row in img]
    write(rel, ('P2\n%d %d\n255\n' % (W, len(img)) + '\n'.join(rows) + '\n').encode())


# A fixed-width font: codes a to c and the slot for every other code.
fixed = SizeFile(7, 5, 6, ord('a'), ord('c'), [
    glyph('##### #...# #...# ##### #...# #...# .....'),
    glyph('####. #...# ####. #...# ####. ..... .....'),
    glyph('.#### #.... #.... #.... .#### ..... ..#..'),
    glyph('##### ##### ##.## #.#.# ##### ##### #####'),
])
# A proportional font with spacing and kerning tables.
prop = SizeFile(6, 4, 5, ord('A'), ord('C'), [
    glyph('.#. #.# ### #.# #.# ...'),
    glyph('####. #...# ####. #...# ####. .....'),
    glyph('.### #... #... .### .... ..##'),
    glyph('## ## ## ## ## ##'),
], proportional=True, spacing=[4, 6, 5, 3], kerning=[0, -2, 1, 0])
# A colour font of depth 3 whose plane pick names planes 0 and 2: only two plane pointers count.
color = SizeFile(4, 3, 4, ord('0'), ord('1'), [
    glyph('1230 3003 3003 0321'),
    glyph('0330 0230 0130 3333'),
    glyph('1111 1..1 1..1 1111'),
], color={'depth': 3, 'pick': 0b101, 'read_planes': 2, 'pointers': 3,
          'colours': [0x000, 0xF00, 0x0F0, 0x00F, 0x123, 0xABC, 0xFFF, 0x808]})

def sized(ysize):
    return SizeFile(ysize, ysize - 2, 4, ord('x'), ord('x'), [
        [('#' * 3 + '.') for _ in range(ysize)], [('.' * 4) for _ in range(ysize)]])

write('fonts/fixed.font', contents([('fixed/7', 7)]))
write('fonts/fixed/7', fixed.bytes())
write('fonts/prop.font', contents([('prop/6', 6)], fid=0x0F02))
write('fonts/prop/6', prop.bytes())
write('fonts/color.font', contents([('color/4', 4)]))
write('fonts/color/4', color.bytes())
write('fonts/sizes.font', contents([('sizes/8', 8), ('::incomplete', 11), ('sizes/11', 11)]))
write('fonts/sizes/8', sized(8).bytes())
write('fonts/sizes/11', sized(11).bytes())
# A disk font named like the built-in one.
write('fonts/topaz.font', contents([('topaz/8', 8), ('topaz/9', 9)]))
write('fonts/topaz/8', sized(8).bytes())
write('fonts/topaz/9', sized(9).bytes())

expect = []
cases = [
    ('fixed', 7, fixed, 0, 0, b'abc'),
    ('fixed', 7, fixed, 0, 2, b'aZc~'),
    ('fixed', 7, fixed, 0, -8, b'ab'),
    ('fixed', 7, fixed, 1, 0, 'a\u00e9b'.encode('utf-8')),
    ('fixed', 7, fixed, 0, 0, 'a\u00e9b'.encode('utf-8')),
    ('prop', 6, prop, 0, 0, b'ABCA'),
    ('prop', 6, prop, 0, 1, b'BAxC'),
    ('prop', 6, prop, 0, -10, b'ABC'),
    ('color', 4, color, 0, 0, b'0190'),
]
for i, (font, size, f, enc, spacing, text) in enumerate(cases):
    codes = list(text.decode('utf-8').encode('latin-1', 'replace')) if enc == 1 else list(text)
    m = f.measure(codes, spacing)
    expect.append('measure %s %d %d %d %s %d %d %d %d %d %d' % ((font, size, enc, spacing, text.hex()) + m))
    W, img = f.draw(codes, spacing)
    if f.color:
        write_pgm('expect/%d.pgm' % i, W, img)
        expect.append('pens %s %d %d %d %s expect/%d.pgm' % (font, size, enc, spacing, text.hex(), i))
    else:
        write_pbm('expect/%d.pbm' % i, W, img)
        expect.append('mask %s %d %d %d %s expect/%d.pbm' % (font, size, enc, spacing, text.hex(), i))
wide = ['%06X' % (((c >> 8) & 15) * 0x110000 + ((c >> 4) & 15) * 0x1100 + (c & 15) * 0x11)
        for c in color.color['colours']]
expect.append('palette color 4 3 ' + ' '.join(wide))

# Damaged fonts: each must fail to open, with nothing left allocated. Each names its own size
# file NAME/SIZE beside it, so that only the damage differs from a good font.
def bad_font(name, size, size_file, entry=None, **kw):
    write('bad/%s.font' % name, contents([(entry or '%s/%d' % (name, size), size)], **kw))
    if size_file:
        write('bad/%s/%d' % (name, size), size_file)
    expect.append('bad bad/%s.font %d' % (name, size))

bad_font('negative_count', 7, fixed.bytes(), count=-1)
bad_font('no_terminator', 7, fixed.bytes(), raw_names={0: b'x' * 256})
bad_font('wrong_id', 7, fixed.bytes(), fid=0x0F03)
bad_font('highest_below_lowest', 7, fixed.bytes({'hi': ord('a') - 2}))
bad_font('location_past_modulo', 7, fixed.bytes({'location': (fixed.modulo * 8 - 2, 3)}))
bad_font('too_many_colours', 4, color.bytes({'colours': 300}))
# No plane stored, and a strike far larger than the file: refused before its pen plane is made.
bad_font('color_strike_past_file', 4, color.bytes({'no_planes': True, 'ysize': 60000}))
bad_font('kerning_past_end', 6, prop.bytes({'kernptr': 0x100000}))
bad_font('strike_cut', 7, fixed.bytes({'truncate': 230}))
bad_font('header_cut', 7, fixed.bytes({'truncate': 120}))
bad_font('absolute_name', 7, None, entry=os.path.abspath(os.path.join(OUT, 'fonts/fixed/7')))
bad_font('parent_name', 7, None, entry='../fonts/fixed/7')
bad_font('chunk_name_in_file', 7, None, entry=':::chunk0:100*x')
write('bad/short_contents.font', contents([('short_contents/7', 7)])[:200])
write('bad/short_contents/7', fixed.bytes())
expect.append('bad bad/short_contents.font 7')

write('expect.txt', ('\n'.join(expect) + '\n').encode())
