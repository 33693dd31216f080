#!/usr/bin/env python3
"""Makes altered copies of an AVI file that ffmpeg wrote, for the reader tests.

Usage: avi_variant.py IN OUT VARIANT
  nodht       every Motion-JPEG frame without its DHT segments and with APP0 named "AVI1"
              (the movi list and idx1 are laid out anew)
  absolute    idx1 offsets counted from the start of the file
  noidx1      the idx1 chunk renamed JUNK, so that a reader must scan
  stream9     the first idx1 entry names stream 9
  handler=XYZW  the video stream header's handler ("\\0" for a zero byte)
  bottomup    raw 24-bit frames stored bottom-up, as a positive bitmap height says
"""
import struct
import sys


def chunks(data, start, end):
    """(id, offset, size) of the chunks between start and end."""
    out = []
    off = start
    while off + 8 <= end:
        cid = data[off:off + 4]
        size = struct.unpack('<I', data[off + 4:off + 8])[0]
        out.append((cid, off, size))
        off += 8 + size + (size & 1)
    return out


def find_list(data, start, end, kind):
    for cid, off, size in chunks(data, start, end):
        if cid in (b'LIST', b'RIFF'):
            if data[off + 8:off + 12] == kind:
                return off, size
            found = find_list(data, off + 12, off + 8 + size, kind)
            if found:
                return found
    return None


def find_chunk(data, start, end, name):
    for cid, off, size in chunks(data, start, end):
        if cid == name:
            return off, size
        if cid in (b'LIST', b'RIFF'):
            found = find_chunk(data, off + 12, off + 8 + size, name)
            if found:
                return found
    return None


def strip_tables(jpeg):
    """The JPEG stream without DHT segments before its scan, APP0 named AVI1."""
    out = bytearray(jpeg[:2])
    pos = 2
    while pos + 4 <= len(jpeg):
        marker = jpeg[pos + 1]
        length = struct.unpack('>H', jpeg[pos + 2:pos + 4])[0]
        if marker == 0xDA:
            out += jpeg[pos:]
            break
        segment = bytearray(jpeg[pos:pos + 2 + length])
        if marker == 0xE0:
            segment[4:8] = b'AVI1'
        if marker != 0xC4:
            out += segment
        pos += 2 + length
    return bytes(out)


def relayout(data, change):
    """The file with each 00dc/01dc chunk's data passed through change; idx1 rebuilt."""
    movi_off, movi_size = find_list(data, 12, len(data), b'movi')
    idx_off, idx_size = find_chunk(data, movi_off + 8 + movi_size, len(data), b'idx1')
    old_entries = [data[idx_off + 8 + i * 16:idx_off + 24 + i * 16] for i in range(idx_size // 16)]
    body = bytearray()
    entries = []
    k = 0
    for cid, off, size in chunks(data, movi_off + 12, movi_off + 8 + movi_size):
        payload = data[off + 8:off + 8 + size]
        if cid[2:4] == b'dc':
            payload = change(payload)
        rel = 4 + len(body)
        flags = struct.unpack('<I', old_entries[k][4:8])[0] if k < len(old_entries) else 0x10
        k += 1
        entries.append(cid + struct.pack('<III', flags, rel, len(payload)))
        body += cid + struct.pack('<I', len(payload)) + payload
        if len(payload) & 1:
            body += b'\0'
    head = bytearray(data[:movi_off])
    movi = b'LIST' + struct.pack('<I', 4 + len(body)) + b'movi' + body
    idx1 = b'idx1' + struct.pack('<I', 16 * len(entries)) + b''.join(entries)
    out = head + movi + idx1
    out[4:8] = struct.pack('<I', len(out) - 8)
    return bytes(out)


def main():
    src, dst, variant = sys.argv[1], sys.argv[2], sys.argv[3]
    data = bytearray(open(src, 'rb').read())
    movi_off, movi_size = find_list(data, 12, len(data), b'movi')
    idx = find_chunk(data, movi_off + 8 + movi_size, len(data), b'idx1')
    if variant == 'nodht':
        data = bytearray(relayout(bytes(data), strip_tables))
    elif variant == 'absolute':
        off, size = idx
        for i in range(size // 16):
            at = off + 8 + i * 16 + 8
            rel = struct.unpack('<I', data[at:at + 4])[0]
            data[at:at + 4] = struct.pack('<I', rel + movi_off + 8)
    elif variant == 'noidx1':
        data[idx[0]:idx[0] + 4] = b'JUNK'
    elif variant == 'stream9':
        data[idx[0] + 8:idx[0] + 10] = b'09'
    elif variant == 'bottomup':
        pos = data.find(b'strf')
        width, height = struct.unpack('<ii', data[pos + 12:pos + 20])
        assert height < 0
        data[pos + 16:pos + 20] = struct.pack('<i', -height)
        row = width * 3

        def flip(frame):
            rows = [frame[i:i + row] for i in range(0, len(frame), row)]
            return b''.join(reversed(rows))
        data = bytearray(relayout(bytes(data), flip))
    elif variant.startswith('handler='):
        handler = variant[8:].replace('\\0', '\0').encode('latin-1')
        assert len(handler) == 4
        pos = 0
        while True:
            pos = data.find(b'strh', pos)
            assert pos >= 0
            if data[pos + 8:pos + 12] == b'vids':
                data[pos + 12:pos + 16] = handler
                break
            pos += 4
    else:
        sys.exit('unknown variant ' + variant)
    open(dst, 'wb').write(data)


if __name__ == '__main__':
    main()
