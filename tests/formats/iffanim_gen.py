#!/usr/bin/env python3
"""Makes IFF ANIM files for the reader tests, byte by byte from the chunk layouts, together with
the frames each must decode to.

Usage: iffanim_gen.py OUTDIR

For every case NAME it writes NAME.anim and NAME.expect, and lists the cases in cases.txt, one a
line: name width height frames kind, where kind is "pens" (every expected frame is 768 bytes of
RGB palette and width x height pens) or "rgb" (width x height x 3 bytes of RGB, for
hold-and-modify). The frames follow the double-buffering rule: a delta of interleave 0 changes
the frame two back, one of interleave 1 the frame just shown.
"""
import os
import random
import struct
import sys


def be16(v):
    return struct.pack('>H', v & 0xFFFF)


def be32(v):
    return struct.pack('>I', v & 0xFFFFFFFF)


def chunk(cid, data, size=None):
    b = cid + be32(len(data) if size is None else size) + data
    return b + (b'\0' if len(data) & 1 else b'')


def form(ftype, chunks, size=None):
    return b'FORM' + be32(len(chunks) + 4 if size is None else size) + ftype + chunks


def row_bytes(w):
    return (w + 15) // 16 * 2


def to_planes(pens, w, h, depth):
    bpr = row_bytes(w)
    planes = [bytearray(bpr * h) for _ in range(depth)]
    for y in range(h):
        for x in range(w):
            p = pens[y * w + x]
            for d in range(depth):
                if p >> d & 1:
                    planes[d][y * bpr + x // 8] |= 0x80 >> (x % 8)
    return planes


def bmhd(w, h, planes, masking=0, compression=0, transparent=0):
    return chunk(b'BMHD', be16(w) + be16(h) + be32(0) + bytes([planes, masking, compression, 0]) +
                 be16(transparent) + bytes([1, 1]) + be16(w) + be16(h))


def cmap(colours):
    return chunk(b'CMAP', b''.join(bytes([c >> 16 & 255, c >> 8 & 255, c & 255]) for c in colours))


def anhd(op, reltime=1, interleave=0, bits=0):
    return chunk(b'ANHD', bytes([op, 0]) + be16(0) + be16(0) + be16(0) + be16(0) + be32(0) + be32(reltime) +
                 bytes([interleave, 0]) + be32(bits) + bytes(16))


def byterun1(row):
    out = bytearray()
    i = 0
    while i < len(row):
        run = 1
        while i + run < len(row) and run < 128 and row[i + run] == row[i]:
            run += 1
        if run >= 3:
            out += bytes([(257 - run) & 255, row[i]])
            i += run
            continue
        j = i
        while j < len(row) and j - i < 128 and not (j + 2 < len(row) and row[j] == row[j + 1] == row[j + 2]):
            j += 1
        out += bytes([j - i - 1]) + row[i:j]
        i = j
    return bytes(out)


def body(planes, w, h, compression):
    bpr = row_bytes(w)
    out = bytearray()
    for y in range(h):
        for p in planes:
            r = bytes(p[y * bpr:(y + 1) * bpr])
            out += byterun1(r) if compression else r
    return chunk(b'BODY', bytes(out))


def get_unit(plane, off, n):
    return int.from_bytes(plane[off:off + n], 'big')


def column_ops(values, unchanged, unit_ops):
    """Ops of one column in the shape every vertical method shares: skips of unchanged rows,
    repeats of three or more equal values, literals. unit_ops(kind, arg, values) builds them."""
    ops = []
    r, n = 0, len(values)
    while r < n:
        k = 0
        while r + k < n and k < 127 and unchanged[r + k]:
            k += 1
        if k:
            if r + k < n:
                ops.append(('skip', k, None))
            r += k
            continue
        k = 1
        while r + k < n and k < 255 and values[r + k] == values[r] and not unchanged[r + k]:
            k += 1
        if k >= 3:
            ops.append(('same', k, values[r]))
            r += k
            continue
        k = 0
        while r + k < n and k < 127 and not unchanged[r + k]:
            k += 1
        ops.append(('lit', k, values[r:r + k]))
        r += k
    return ops


def delta_vertical(old, new, w, h, op, long_data, xor):
    """The data of one plane for methods 5, 7 and 8; for 7 a pair (ops, data list)."""
    bpr = row_bytes(w)
    unit = 1 if op == 5 else (4 if long_data else 2)
    if op == 5:
        cols = [(c, 1) for c in range(bpr)]
    else:
        cols = [(c * unit, unit) for c in range(w // (unit * 8))]
        if op == 8 and long_data and w % 32:
            cols.append((w // 32 * 4, 2))
    ops_out, data_out = bytearray(), bytearray()
    for off, n in cols:
        old_v = [get_unit(old, y * bpr + off, n) for y in range(h)]
        new_v = [get_unit(new, y * bpr + off, n) for y in range(h)]
        values = [a ^ b for a, b in zip(old_v, new_v)] if xor else new_v
        unchanged = [a == b for a, b in zip(old_v, new_v)]
        ops = column_ops(values, unchanged, None)
        if op == 5:
            ops_out.append(len(ops))
            for kind, k, v in ops:
                if kind == 'skip':
                    ops_out.append(k)
                elif kind == 'same':
                    ops_out += bytes([0, k, v])
                else:
                    ops_out += bytes([0x80 + k]) + bytes(v)
        elif op == 7:
            ops_out.append(len(ops))
            for kind, k, v in ops:
                if kind == 'skip':
                    ops_out.append(k)
                elif kind == 'same':
                    ops_out += bytes([0, k])
                    data_out += v.to_bytes(n, 'big')
                else:
                    ops_out.append(0x80 + k)
                    data_out += b''.join(x.to_bytes(n, 'big') for x in v)
        else:
            high = 1 << (8 * n - 1)
            ops_out += len(ops).to_bytes(n, 'big')
            for kind, k, v in ops:
                if kind == 'skip':
                    ops_out += k.to_bytes(n, 'big')
                elif kind == 'same':
                    ops_out += (0).to_bytes(n, 'big') + k.to_bytes(n, 'big') + v.to_bytes(n, 'big')
                else:
                    ops_out += (high | k).to_bytes(n, 'big') + b''.join(x.to_bytes(n, 'big') for x in v)
    return (bytes(ops_out), bytes(data_out)) if op == 7 else bytes(ops_out)


def delta_columns(old, new, w, h, op, rows):
    """Methods 100 and 101 over the given rows (every row, or one field)."""
    bpr = row_bytes(w)
    n = 4 if op == 100 else 2
    entries = []
    for off in range(0, bpr - n + 1, n):
        runs, cur = [], []
        for y in rows:
            if get_unit(old, y * bpr + off, n) != get_unit(new, y * bpr + off, n):
                cur.append(y)
            elif cur:
                runs.append(cur)
                cur = []
        if cur:
            runs.append(cur)
        for run in runs:
            vals = [get_unit(new, y * bpr + off, n) for y in run]
            # The top byte of the start is not part of the offset.
            start = (run[0] * bpr + off) | 0x5A000000
            if len(vals) >= 3 and len(set(vals)) == 1:
                entries.append((len(vals), start, vals[:1]))
            else:
                entries.append((-len(vals), start, vals))
    # An entry of no rows reads one value and writes nothing.
    entries.append((0, 0, [0xFFFFFFFF & ((1 << (8 * n)) - 1)]))
    out = bytearray(be32(len(entries)) if n == 4 else be16(len(entries)))
    for cnt, start, vals in entries:
        out += struct.pack('>i' if n == 4 else '>h', cnt) + be32(start)
        out += b''.join(v.to_bytes(n, 'big') for v in vals)
    return bytes(out)


def dlta(old_planes, new_planes, w, h, op, long_data=False, xor=False, rows=None):
    offsets = [0] * 16
    data = bytearray()
    base = 64
    for p, (old, new) in enumerate(zip(old_planes, new_planes)):
        if old == new:
            continue
        if op in (100, 101):
            d = delta_columns(old, new, w, h, op, rows if rows is not None else range(h))
        else:
            d = delta_vertical(old, new, w, h, op, long_data, xor)
        if op == 7:
            ops, units = d
            offsets[p] = base + len(data)
            data += ops
            if len(data) & 1:
                data += b'\0'
            offsets[8 + p] = base + len(data)
            data += units
        else:
            offsets[p] = base + len(data)
            data += d
        if len(data) & 1:
            data += b'\0'
    return chunk(b'DLTA', b''.join(be32(o) for o in offsets) + bytes(data))


def change(rng, pens, w, h, colours, boxes=3, max_x=None):
    out = list(pens)
    max_x = w if max_x is None else max_x
    for _ in range(boxes):
        x0, y0 = rng.randrange(max_x), rng.randrange(h)
        x1, y1 = min(max_x, x0 + rng.randrange(1, 20)), min(h, y0 + rng.randrange(1, 9))
        flat = rng.random() < 0.5
        c = rng.randrange(colours)
        for y in range(y0, y1):
            for x in range(x0, x1):
                out[y * w + x] = c if flat else rng.randrange(colours)
    return out


def palette(rng, n):
    return [rng.randrange(1 << 24) for _ in range(n)]


class Anim:
    def __init__(self, w, h, depth):
        self.w, self.h, self.depth = w, h, depth
        self.forms = []
        self.expect = []

    def write(self, outdir, name, kind, frames=None, first_size=None):
        data = b''.join(self.forms)
        if first_size is not None:
            # A wrong size in frame 0's FORM: the reader finds frame 1 right after the BODY.
            f0 = self.forms[0]
            data = f0[:4] + be32(first_size) + f0[8:] + b''.join(self.forms[1:])
        with open(os.path.join(outdir, name + '.anim'), 'wb') as f:
            f.write(form(b'ANIM', data))
        with open(os.path.join(outdir, name + '.expect'), 'wb') as f:
            f.write(b''.join(self.expect))
        count = frames if frames is not None else len(self.expect)
        return '%s %d %d %d %s\n' % (name, self.w, self.h, count, kind)


def pal_bytes(pal):
    return b''.join(bytes([c >> 16 & 255, c >> 8 & 255, c & 255]) for c in (pal + [0] * 256)[:256])


def simple_case(rng, outdir, name, w, h, depth, op, interleave=0, long_data=False, frames=6, dpan=False,
                cmap_at=None, compression=0, first_size=None, camg=None, max_x=None, masking=0, transparent=0):
    colours = 1 << depth
    pal = palette(rng, colours)
    a = Anim(w, h, depth)
    cur = [rng.randrange(colours) for _ in range(w * h)]
    if max_x is not None:
        for y in range(h):
            for x in range(max_x, w):
                cur[y * w + x] = 0
    head = bmhd(w, h, depth, masking, compression, transparent) + cmap(pal)
    if camg is not None:
        head += chunk(b'CAMG', be32(camg))
    if dpan:
        head += chunk(b'DPAN', be16(3) + be16(frames) + be32(0))
    head += anhd(0, 0)
    planes0 = to_planes(cur, w, h, depth)
    a.forms.append(form(b'ILBM', head + body(planes0, w, h, compression)))
    a.expect.append(pal_bytes(pal) + bytes(cur))
    buffers, index, shown = [planes0, planes0], 0, planes0
    for k in range(1, frames):
        cur = change(rng, cur, w, h, colours, max_x=max_x)
        new = to_planes(cur, w, h, depth)
        target = buffers[index]
        old = shown if interleave == 1 else target
        chunks = anhd(op, k, interleave, 1 if long_data else 0)
        if cmap_at == k:
            pal = palette(rng, colours)
            chunks += cmap(pal)
        chunks += dlta(old, new, w, h, op, long_data, xor=(op == 5 and interleave == 1))
        a.forms.append(form(b'ILBM', chunks))
        if interleave == 0:
            buffers[index] = new
            index ^= 1
        else:
            buffers[index] = new
        shown = new
        a.expect.append(pal_bytes(pal) + bytes(cur))
    return a.write(outdir, name, 'pens', first_size=first_size)


def ham_rgb(pens, pal, w, h, bits):
    out = bytearray()
    for y in range(h):
        r = g = b = 0
        for x in range(w):
            p = pens[y * w + x]
            ctl, v = p >> (bits - 2), p & ((1 << (bits - 2)) - 1)
            full = v * 16 if bits == 6 else v * 4
            if ctl == 0:
                c = pal[v]
                r, g, b = c >> 16 & 255, c >> 8 & 255, c & 255
            elif ctl == 1:
                b = full
            elif ctl == 2:
                r = full
            else:
                g = full
            out += bytes([r, g, b])
    return bytes(out)


def ham_case(rng, outdir, name, w, h, depth, frames=4):
    bits = depth
    colours = 1 << (bits - 2)
    pal = palette(rng, colours)
    a = Anim(w, h, depth)
    cur = [rng.randrange(1 << depth) for _ in range(w * h)]
    head = bmhd(w, h, depth, 0, 1) + cmap(pal) + chunk(b'CAMG', be32(0x800)) + anhd(0, 0)
    planes0 = to_planes(cur, w, h, depth)
    a.forms.append(form(b'ILBM', head + body(planes0, w, h, 1)))
    a.expect.append(ham_rgb(cur, pal, w, h, bits))
    buffers, index = [planes0, planes0], 0
    for k in range(1, frames):
        cur = change(rng, cur, w, h, 1 << depth)
        new = to_planes(cur, w, h, depth)
        a.forms.append(form(b'ILBM', anhd(5, k) + dlta(buffers[index], new, w, h, 5)))
        buffers[index] = new
        index ^= 1
        a.expect.append(ham_rgb(cur, pal, w, h, bits))
    return a.write(outdir, name, 'rgb')


def ehb_case(rng, outdir, name, w, h, frames=4):
    # 64 colours in the CMAP: the second 32 are replaced by the first 32 at half brightness.
    pal = palette(rng, 64)
    shown = pal[:32] + [(c >> 1) & 0x7F7F7F for c in pal[:32]]
    a = Anim(w, h, 6)
    cur = [rng.randrange(64) for _ in range(w * h)]
    head = bmhd(w, h, 6) + cmap(pal) + chunk(b'CAMG', be32(0x80)) + anhd(0, 0)
    planes0 = to_planes(cur, w, h, 6)
    a.forms.append(form(b'ILBM', head + body(planes0, w, h, 0)))
    a.expect.append(pal_bytes(shown) + bytes(cur))
    buffers, index = [planes0, planes0], 0
    for k in range(1, frames):
        cur = change(rng, cur, w, h, 64)
        new = to_planes(cur, w, h, 6)
        a.forms.append(form(b'ILBM', anhd(5, k) + dlta(buffers[index], new, w, h, 5)))
        buffers[index] = new
        index ^= 1
        a.expect.append(pal_bytes(shown) + bytes(cur))
    return a.write(outdir, name, 'pens')


def field_case(rng, outdir, name, w, h, depth, op, deinterlace, frames=6, dpan=False):
    """Interlaced deltas (interleave 1): delta k brings one field of picture k, even rows for odd
    k. The rows of the other field show the frame before, or with deinterlace the neighbouring
    row of the new field (the row above for odd rows; the row below for even ones, and for the
    last row of an odd height the row above)."""
    colours = 1 << depth
    pal = palette(rng, colours)
    a = Anim(w, h, depth)
    shown = [rng.randrange(colours) for _ in range(w * h)]
    head = bmhd(w, h, depth) + cmap(pal)
    if dpan:
        head += chunk(b'DPAN', be16(3) + be16(frames) + be32(0))
    head += anhd(0, 0)
    a.forms.append(form(b'ILBM', head + body(to_planes(shown, w, h, depth), w, h, 0)))

    def output(buf, frame_field):
        if not deinterlace:
            return bytes(buf)
        out = list(buf)
        for y in range(1 - frame_field, h, 2):
            if frame_field == 0:      # odd rows rebuilt from the row above
                src = y - 1
            else:
                src = y + 1 if y + 1 < h else y - 1
            if 0 <= src < h:
                out[y * w:(y + 1) * w] = buf[src * w:(src + 1) * w]
        return bytes(out)

    # Frame 0 rebuilds its even rows (the field of the frame before it is the odd one).
    a.expect.append(pal_bytes(pal) + output(shown, 1))
    total = frames + (0 if dpan else 2)
    for k in range(1, total):
        field = 0 if k % 2 else 1
        picture = [rng.randrange(colours) for _ in range(w * h)]
        new = list(shown)
        for y in range(field, h, 2):
            new[y * w:(y + 1) * w] = picture[y * w:(y + 1) * w]
        # The first delta must change its first row, which decides the field.
        if k == 1:
            new[0] = (shown[0] + 1) % colours
        old_p, new_p = to_planes(shown, w, h, depth), to_planes(new, w, h, depth)
        a.forms.append(form(b'ILBM', anhd(op, k, 1, 0x40) + dlta(old_p, new_p, w, h, op, rows=range(field, h, 2))))
        shown = new
        if k < frames:
            a.expect.append(pal_bytes(pal) + output(shown, field))
    return a.write(outdir, name, 'pens', frames=frames)


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    rng = random.Random(139)
    lines = []
    lines.append(simple_case(rng, outdir, 'm5_i0', 40, 23, 4, 5, compression=1))
    lines.append(simple_case(rng, outdir, 'm5_i1_xor', 40, 23, 3, 5, interleave=1))
    lines.append(simple_case(rng, outdir, 'm7_short', 48, 20, 3, 7, max_x=48))
    lines.append(simple_case(rng, outdir, 'm7_long', 48, 20, 3, 7, long_data=True, max_x=32))
    lines.append(simple_case(rng, outdir, 'm8_short', 48, 20, 3, 8, max_x=48))
    lines.append(simple_case(rng, outdir, 'm8_long', 48, 20, 3, 8, long_data=True))
    lines.append(simple_case(rng, outdir, 'm100', 64, 16, 2, 100, dpan=True))
    lines.append(simple_case(rng, outdir, 'm101', 48, 16, 2, 101, dpan=True))
    lines.append(simple_case(rng, outdir, 'cmap_in_delta', 32, 12, 3, 5, cmap_at=2))
    lines.append(simple_case(rng, outdir, 'dpan', 32, 12, 2, 5, frames=5, dpan=True))
    lines.append(simple_case(rng, outdir, 'after_body', 32, 12, 2, 5, frames=4, first_size=0x7FFF0))
    lines.append(ham_case(rng, outdir, 'ham6', 37, 9, 6))
    lines.append(ham_case(rng, outdir, 'ham8', 37, 9, 8))
    lines.append(ehb_case(rng, outdir, 'ehb', 30, 10))
    lines.append(field_case(rng, outdir, 'f100_fields', 64, 11, 2, 100, False, dpan=True))
    lines.append(field_case(rng, outdir, 'f100_deint', 64, 11, 2, 100, True, dpan=True))
    lines.append(field_case(rng, outdir, 'f101_fields', 32, 10, 2, 101, False))
    lines.append(field_case(rng, outdir, 'f101_deint', 32, 11, 2, 101, True))
    with open(os.path.join(outdir, 'cases.txt'), 'w') as f:
        f.writelines(lines)


if __name__ == '__main__':
    main()
