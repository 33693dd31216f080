#!/usr/bin/python3
"""Writes the hostile pictures beside this script: small files whose headers claim pictures far
larger than they hold. Run it again to remake them; the files are committed.

  huge.png      69 bytes, an IHDR of 65535 x 65535 RGB and a few bytes of image data
  huge.jpg      a progressive JPEG of 16 x 16 whose frame header is changed to 30000 x 30000
  zipbomb.png   an IHDR of 16000 x 16000 RGB whose image data (about 93 KB) inflates to 91 MB of
                zeros: 12% of the rows the header needs
"""
import io
import os
import struct
import zlib

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))


def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(width, height, idat):
    ihdr = struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', idat) + chunk(b'IEND', b'')


def huge_png():
    # One filter byte and three zero samples: the start of a first row, and no more.
    return png(65535, 65535, zlib.compress(b'\x00' * 4, 9))


def huge_jpeg():
    im = Image.new('RGB', (16, 16))
    im.putdata([(x * 16, y * 16, (x + y) * 8) for y in range(16) for x in range(16)])
    out = io.BytesIO()
    im.save(out, 'JPEG', quality=90, progressive=True)
    data = bytearray(out.getvalue())
    at = data.find(b'\xff\xc2')
    assert at > 0, 'no progressive frame header'
    # Marker, length, precision, then height and width.
    struct.pack_into('>HH', data, at + 5, 30000, 30000)
    return bytes(data)


def zip_bomb():
    z = zlib.compressobj(9)
    block = b'\x00' * (1 << 20)
    parts = [z.compress(block) for _ in range(91)]
    parts.append(z.flush())
    return png(16000, 16000, b''.join(parts))


for name, make in (('huge.png', huge_png), ('huge.jpg', huge_jpeg), ('zipbomb.png', zip_bomb)):
    data = make()
    with open(os.path.join(HERE, name), 'wb') as f:
        f.write(data)
    print(name, len(data))
