#!/usr/bin/env python3
"""The built-in icon file format read and written with PIL alone, from its layout table:

row 0: three magic pixels (the letters MARIVELLE, three per pixel in red, green, blue; alpha 0),
then 0; per entry a header row (width, height, flags as pixel values: alpha 0, the value in red,
green and blue), then height rows with the normal image at column 0 and, with flag 1, the selected
image at column width. Flag 4 marks the standard entry. The picture is max(3, w or 2w) wide and
1 + sum(h + 1) high.

  icon_layout.py read FILE          prints "W H", then per entry "w h flags normal [selected]"
                                    with the images as hex ARGB words; exits 1 on a bad layout
  icon_layout.py write FILE ENTRY..  ENTRY is WxH, with "+s" for a selected image and "*" for the
                                    standard one; pixel (x, y) of entry k is alpha 255 - x,
                                    value (k + 1) << 20 | y << 8 | x, selected ones | 0x80000
  icon_layout.py argb FILE          prints "W H mode" and the picture's ARGB words (RGBA decode)
  icon_layout.py pens FILE          prints "W H", the pens, the palette words and the
                                    transparent pen (-1 none) of a palette picture
"""
import sys

from PIL import Image


def value(px):
    r, g, b, a = px
    if a != 0:
        raise ValueError("value pixel with alpha %d" % a)
    return (r << 16) | (g << 8) | b


def word(px):
    r, g, b, a = px
    return "%08X" % ((a << 24) | (r << 16) | (g << 8) | b)


def read(path):
    im = Image.open(path)
    if im.mode != "RGBA":
        print("mode " + im.mode)
        return 1
    w, h = im.size
    px = im.load()
    magic = [value(px[i, 0]) for i in range(3)]
    if bytes.fromhex("".join("%06X" % m for m in magic)) != b"MARIVELLE":
        print("no magic")
        return 1
    if any(px[x, 0] != (0, 0, 0, 0) for x in range(3, w)):
        print("row 0 not clear")
        return 1
    print(w, h)
    row, need_w, need_h, last = 1, 3, 1, 0
    while row < h:
        ew, eh, flags = (value(px[i, row]) for i in range(3))
        if any(px[x, row] != (0, 0, 0, 0) for x in range(3, w)) or ew <= last or flags & ~5:
            print("bad header at row %d" % row)
            return 1
        sel = flags & 1
        normal = " ".join(word(px[x, y]) for y in range(row + 1, row + 1 + eh) for x in range(ew))
        line = "%d %d %d %s" % (ew, eh, flags, normal)
        if sel:
            line += " " + " ".join(word(px[ew + x, y]) for y in range(row + 1, row + 1 + eh) for x in range(ew))
        used = ew * (2 if sel else 1)
        for y in range(row + 1, row + 1 + eh):
            if any(px[x, y] != (0, 0, 0, 0) for x in range(used, w)):
                print("rest of row %d not clear" % y)
                return 1
        print(line)
        need_w = max(need_w, used)
        need_h += eh + 1
        last = ew
        row += eh + 1
    if (need_w, need_h) != (w, h):
        print("size %dx%d, layout wants %dx%d" % (w, h, need_w, need_h))
        return 1
    return 0


def write(path, specs):
    entries = []
    for s in specs:
        std = s.endswith("*")
        s = s.rstrip("*")
        sel = s.endswith("+s")
        s = s[:-2] if sel else s
        ew, eh = (int(v) for v in s.split("x"))
        entries.append((ew, eh, sel, std))
    w = max([3] + [ew * (2 if sel else 1) for ew, _, sel, _ in entries])
    h = 1 + sum(eh + 1 for _, eh, _, _ in entries)
    im = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    px = im.load()

    def put(x, y, v, a=0):
        px[x, y] = ((v >> 16) & 255, (v >> 8) & 255, v & 255, a)

    for i, v in enumerate((0x4D4152, 0x495645, 0x4C4C45)):
        put(i, 0, v)
    row = 1
    for k, (ew, eh, sel, std) in enumerate(entries):
        put(0, row, ew)
        put(1, row, eh)
        put(2, row, (1 if sel else 0) | (4 if std else 0))
        for y in range(eh):
            for x in range(ew):
                v = ((k + 1) << 20) | (y << 8) | x
                put(x, row + 1 + y, v, 255 - x)
                if sel:
                    put(ew + x, row + 1 + y, v | 0x80000, 255 - x)
        row += eh + 1
    im.save(path)
    return 0


def argb(path):
    im = Image.open(path)
    mode = im.mode
    im = im.convert("RGBA")
    w, h = im.size
    px = im.load()
    print(w, h, mode)
    print(" ".join(word(px[x, y]) for y in range(h) for x in range(w)))
    return 0


def pens(path):
    im = Image.open(path)
    if im.mode != "P":
        print("mode " + im.mode)
        return 1
    w, h = im.size
    print(w, h)
    print(" ".join(str(im.getpixel((x, y))) for y in range(h) for x in range(w)))
    pal = im.getpalette()
    print(" ".join("%06X" % ((pal[i] << 16) | (pal[i + 1] << 8) | pal[i + 2]) for i in range(0, len(pal), 3)))
    t = im.info.get("transparency", -1)
    if isinstance(t, bytes):
        t = next((i for i, a in enumerate(t) if a == 0), -1)
    print(t)
    return 0


if __name__ == "__main__":
    cmd, path = sys.argv[1], sys.argv[2]
    if cmd == "read":
        sys.exit(read(path))
    if cmd == "write":
        sys.exit(write(path, sys.argv[3:]))
    if cmd == "argb":
        sys.exit(argb(path))
    if cmd == "pens":
        sys.exit(pens(path))
    sys.exit(2)
