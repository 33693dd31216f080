#!/usr/bin/env python3
"""Installed-font fixtures, built with fontTools (fontBuilder, TTCollection) and, for the .dfont,
by hand from the resource-fork layout (header, data area of length-prefixed blocks, map).

Usage:
  gen_sfnt_fixtures.py gen OUTDIR
      oracle/   faces fontconfig reads too: name records of several platforms and languages, a CFF
                face, a two-face collection, a two-face .dfont (with a block that is no font)
      odd/      names too long or just short enough, short and wrong file names, a face without a
                name table, a cut file, Amiga contents files
      first/ second/   one face name in both
      tree/     a face two folders down and a link back up the tree
      home/.fonts/truetype/   a face for the home folder
  gen_sfnt_fixtures.py same COLLECTION INDEX FILE [STRIDE]
      exit 0 when FILE holds face INDEX of COLLECTION: same family, style, glyph count, tables and
      unscaled outlines (of every STRIDE-th glyph, default every one); otherwise prints the first
      difference and exits 1.
"""
import os
import struct
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTCollection, TTFont

# Shapes by glyph: a list of closed contours, each a list of points.
SHAPES = {
    'triangle': [[(100, 0), (500, 0), (300, 700)]],
    'square': [[(100, 0), (100, 600), (500, 600), (500, 0)]],
    'ring': [[(50, 0), (50, 700), (550, 700), (550, 0)], [(150, 100), (450, 100), (450, 600), (150, 600)]],
}


def draw(pen, contours):
    for contour in contours:
        pen.moveTo(contour[0])
        for p in contour[1:]:
            pen.lineTo(p)
        pen.closePath()


def build(names, glyphs=None, cff=False, drop_name=False):
    """A font whose name table holds exactly the records given as (platform, encoding, language,
    id, text); glyphs maps glyph names to shapes."""
    glyphs = glyphs or {'A': 'triangle', 'B': 'square'}
    order = ['.notdef'] + list(glyphs)
    fb = FontBuilder(1000, isTTF=not cff)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({0x41 + i: g for i, g in enumerate(glyphs)})
    metrics = {g: (600, 0) for g in order}
    if cff:
        charstrings = {}
        for g in order:
            pen = T2CharStringPen(600, None)
            draw(pen, SHAPES[glyphs[g]] if g in glyphs else [])
            charstrings[g] = pen.getCharString()
        fb.setupCFF('FixtureCFF', {'FullName': 'Fixture CFF'}, charstrings, {})
    else:
        outlines = {}
        for g in order:
            pen = TTGlyphPen(None)
            draw(pen, SHAPES[glyphs[g]] if g in glyphs else [])
            outlines[g] = pen.glyph()
        fb.setupGlyf(outlines)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({'familyName': 'Placeholder', 'styleName': 'Regular'}, mac=False)
    table = fb.font['name']
    table.names = []
    for platform, encoding, language, name_id, text in names:
        if isinstance(text, bytes):
            from fontTools.ttLib.tables._n_a_m_e import NameRecord
            r = NameRecord()
            r.platformID, r.platEncID, r.langID, r.nameID, r.string = platform, encoding, language, name_id, text
            table.names.append(r)
        else:
            table.setName(text, name_id, platform, encoding, language)
    fb.setupOS2()
    fb.setupPost()
    if drop_name:
        del fb.font['name']
    return fb.font


def win(family, style, language=0x0409):
    return [(3, 1, language, 1, family), (3, 1, language, 2, style)]


def mac(family, style, language=0):
    return [(1, 0, language, 1, family), (1, 0, language, 2, style)]


def save(font, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    font.save(path)


def font_bytes(font):
    import io
    out = io.BytesIO()
    font.save(out)
    return out.getvalue()


def dfont(faces, junk):
    """A resource fork: 16-byte header and zeros to 256, the data area ({u32 length, data} per
    resource: the faces as 'sfnt' 128, 129 ..., then a block no map entry names), the map."""
    data = b''
    offsets = []
    for blob in faces + [junk]:
        offsets.append(len(data))
        data += struct.pack('>I', len(blob)) + blob
    refs = b''
    for i, off in enumerate(offsets[:len(faces)]):
        refs += struct.pack('>hHB', 128 + i, 0xFFFF, 0) + off.to_bytes(3, 'big') + b'\0\0\0\0'
    type_list = struct.pack('>H', 0) + b'sfnt' + struct.pack('>HH', len(faces) - 1, 2 + 8)
    map_body = struct.pack('>IHHHH', 0, 0, 0, 28, 28 + len(type_list) + len(refs)) + type_list + refs
    map_length = 16 + len(map_body)
    header = struct.pack('>IIII', 256, 256 + len(data), len(data), map_length)
    return header + b'\0' * 240 + data + header + map_body


def generate(out):
    o = lambda *p: os.path.join(out, *p)
    # A German record sorts first and is passed over; the British one names the face.
    save(build(win('Alpha Deutsch', 'Standard', 0x0407) + win('Alpha Sans', 'Regular', 0x0809)),
         o('oracle', 'alpha-regular.ttf'))
    # Mac Roman: 0x8E is e acute.
    save(build(mac(b'Caf\x8e Mac', b'Bold Italic')), o('oracle', 'beta-mac.ttf'))
    # A Mac record of another language comes before the Windows ones and is passed over.
    save(build(mac('Gamma Falsch', 'Fett', 2) + win('Gamma Serif', 'Bold')), o('oracle', 'gamma-win.ttf'))
    save(build(win('\u0141\u00f3d\u017a Sans', 'Oblique')), o('oracle', 'delta-utf16.ttf'))
    save(build(win('Foo Bold', 'Bold')), o('oracle', 'foo-bold.ttf'))
    save(build(win('Epsilon CFF', 'Light'), cff=True), o('oracle', 'epsilon-cff.otf'))
    save(build(win('Zeta Upper', 'Book')), o('oracle', 'ZETA-UPPER.TTF'))
    one = build(win('Coll One', 'Regular'), {'A': 'triangle', 'B': 'square'})
    two = build(win('Coll Two', 'Bold'), {'A': 'square', 'B': 'ring', 'C': 'triangle'})
    collection = TTCollection()
    collection.fonts = [one, two]
    collection.save(o('oracle', 'pair-coll.ttc'))
    faces = [font_bytes(build(win('Dfont One', 'Regular'))),
             font_bytes(build(win('Dfont Two', 'Italic'), {'A': 'ring'}))]
    with open(o('oracle', 'faces.dfont'), 'wb') as f:
        f.write(dfont(faces, b'not a font at all'))

    # Mac names may take 511 bytes; 512 make the face unreadable.
    save(build(mac('L' * 511, 'Regular')), o('odd', 'long-511.ttf'))
    save(build(mac('M' * 512, 'Regular')), o('odd', 'long-512.ttf'))
    save(build(win('Short Name', 'Regular')), o('odd', 'a.ttf'))
    save(build(win('Six Chars', 'Regular')), o('odd', 'ab.ttf'))
    save(build(win('Wrong Ending', 'Regular')), o('odd', 'wrong.txt'))
    save(build(win('No Dot', 'Regular')), o('odd', 'nodotttf'))
    save(build(win('No Names', 'Regular'), drop_name=True), o('odd', 'nonames.ttf'))
    whole = font_bytes(build(win('Cut Short', 'Regular')))
    with open(o('odd', 'cut-short.ttf'), 'wb') as f:
        f.write(whole[:40])
    # Amiga contents files: heights 8, 8 and 11; an outline contents file; a wrong id.
    def contents(file_id, heights):
        blob = struct.pack('>Hh', file_id, len(heights))
        for h in heights:
            blob += b'bitmap/%d' % h + b'\0' * (256 - len(b'bitmap/%d' % h)) + struct.pack('>HBB', h, 0, 0)
        return blob
    with open(o('odd', 'bitmap.font'), 'wb') as f:
        f.write(contents(0x0F00, [8, 8, 11]))
    with open(o('odd', 'colour.font'), 'wb') as f:
        f.write(contents(0x0F02, [12]))
    with open(o('odd', 'outline.font'), 'wb') as f:
        f.write(contents(0x0F03, []))
    with open(o('odd', 'wrongid.font'), 'wb') as f:
        f.write(contents(0x0F01, [9]))

    save(build(win('Dup Face', 'Regular')), o('first', 'dup-first.ttf'))
    save(build(win('DUP FACE', 'REGULAR'), {'A': 'ring'}), o('second', 'dup-second.ttf'))
    save(build(win('Second Only', 'Regular')), o('second', 'second-only.ttf'))

    save(build(win('Tree Top', 'Regular')), o('tree', 'top-face.ttf'))
    save(build(win('Tree Deep', 'Medium')), o('tree', 'sub', 'deeper', 'deep-face.ttf'))
    os.symlink('..', o('tree', 'sub', 'up'))
    os.symlink('.', o('tree', 'sub', 'here'))

    save(build(win('Home Face', 'Regular')), o('home', '.fonts', 'truetype', 'home-face.ttf'))


def outline(font, glyph):
    g = font['glyf'][glyph] if 'glyf' in font else None
    if g is None:
        return None
    coords, ends, flags = g.getCoordinates(font['glyf'])
    return list(coords), list(ends), [f & 1 for f in flags]


def same(collection_path, index, path, stride='1'):
    a = TTCollection(collection_path).fonts[int(index)]
    b = TTFont(path)
    checks = [('family', a['name'].getDebugName(1), b['name'].getDebugName(1)),
              ('style', a['name'].getDebugName(2), b['name'].getDebugName(2)),
              ('glyph count', len(a.getGlyphOrder()), len(b.getGlyphOrder())),
              ('tables', sorted(a.keys()), sorted(b.keys()))]
    for g in a.getGlyphOrder()[::int(stride)]:
        checks.append(('outline of ' + g, outline(a, g), outline(b, g)))
    for what, x, y in checks:
        if x != y:
            print('%s differs: %r against %r' % (what, x, y))
            return 1
    print('same: %s %s, %d glyphs' % (checks[0][1], checks[1][1], checks[2][1]))
    return 0


if __name__ == '__main__':
    if sys.argv[1] == 'gen':
        generate(sys.argv[2])
    else:
        sys.exit(same(*sys.argv[2:6]))
