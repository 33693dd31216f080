#!/usr/bin/python3
"""The pictures of bench_img_load and bench_img_effects' grey benchmark, and PIL's times on the
same files.

  img_load_peers.py --make DIR   writes the pictures into DIR (the benchmarks run this themselves
                                 unless MV_BENCH_PICTURES names a folder that holds them)
  img_load_peers.py [DIR]        PIL on the pictures (made first into DIR, or a temporary folder):
                                 milliseconds, best of RUNS (default 15); pin it with taskset as
                                 the benchmark is pinned

Pictures:
  photo1080.bmp   1920 x 1080, 24 bits: a smooth field with edges and some noise
  still.gif       2048 x 1536, the same kind of picture in 256 colours, one frame
  frames50k.gif   64 x 64, 50,000 frames of one pixel each (about 750 KB)
  photo4k.bmp     4000 x 3000, 24 bits, for the grey conversion
"""
import os
import random
import struct
import sys
import tempfile
import time

from PIL import Image


def photo(width, height, seed):
    rnd = random.Random(seed)
    # Built from a small picture scaled up with smoothing, plus noise: like a photograph, not a
    # field of random bytes.
    small = Image.new('RGB', (width // 16 + 1, height // 16 + 1))
    small.putdata([(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256))
                   for _ in range(small.width * small.height)])
    big = small.resize((width, height), Image.BICUBIC)
    noise = Image.effect_noise((width, height), 12).convert('RGB')
    return Image.blend(big, noise, 0.1)


def frames_gif(path, count=50000, side=64):
    out = bytearray(b'GIF89a' + struct.pack('<HH', side, side) + bytes([0x80, 0, 0]))
    out += bytes([0, 0, 0, 255, 255, 255])
    for n in range(count):
        x, y, pen = n % side, (n // side) % side, n & 1
        out += b'\x2c' + struct.pack('<HHHH', x, y, 1, 1) + b'\x00'
        # Minimum code size 2; clear (4), the pen, end (5) in three bits each.
        codes = 4 | (pen << 3) | (5 << 6)
        out += bytes([2, 2, codes & 0xFF, codes >> 8, 0])
    out += b'\x3b'
    with open(path, 'wb') as f:
        f.write(out)


def make(folder):
    os.makedirs(folder, exist_ok=True)
    photo(1920, 1080, 1).save(os.path.join(folder, 'photo1080.bmp'))
    photo(2048, 1536, 2).quantize(256).save(os.path.join(folder, 'still.gif'))
    frames_gif(os.path.join(folder, 'frames50k.gif'))
    photo(4000, 3000, 3).save(os.path.join(folder, 'photo4k.bmp'))


def best(fn, runs):
    b = float('inf')
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        b = min(b, time.perf_counter() - t)
    return b * 1000


def main():
    if len(sys.argv) == 3 and sys.argv[1] == '--make':
        make(sys.argv[2])
        return
    folder = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix='mvpeers.')
    if not os.path.exists(os.path.join(folder, 'photo4k.bmp')):
        make(folder)
    runs = int(os.environ.get('RUNS', '15'))
    p = lambda name: os.path.join(folder, name)
    Image.MAX_IMAGE_PIXELS = None
    big = Image.open(p('photo4k.bmp'))
    big.load()
    rows = [
        ('BMP 1920x1080 open + load', lambda: Image.open(p('photo1080.bmp')).load()),
        ('GIF 2048x1536 open + load (pens)', lambda: Image.open(p('still.gif')).load()),
        ('GIF 2048x1536 open + convert RGBA', lambda: Image.open(p('still.gif')).convert('RGBA')),
        ('GIF 50,000 frames, first frame', lambda: Image.open(p('frames50k.gif')).load()),
        ("4000x3000 convert('L')", lambda: big.convert('L')),
    ]
    for name, fn in rows:
        print('%-40s %8.2f ms' % (name, best(fn, runs)))


if __name__ == '__main__':
    main()
