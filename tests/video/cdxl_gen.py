#!/usr/bin/env python3
"""Writes CDXL test files: frames of one size, each with its 32-byte header, a 12-bit colour map,
bit planes and signed 8-bit sound, all big-endian.

Usage: cdxl_gen.py OUT WIDTH HEIGHT PLANES FRAMES [--ham] [--sound N] [--pad N] [--size N]
                   [--type N] [--seed N] [--nibbles LIST]
  --ham      hold-and-modify pictures (info coding 1) with 2^(planes-2) map entries
  --sound N  N sample bytes per frame
  --pad N    N bytes after the sound (ignored with --size)
  --size N   the frame size: the padding fills the frame up to it
  --nibbles  the colour components the map may use (comma list, default 0-15); entry 0 stays
             black in hold-and-modify maps
  --flash N  instead of random content (8-plane HAM): black frames and silence, every Nth
             frame from the first white with a 5 ms burst at the start of its sound, the last
             frame red (0xFC0000, by modifying red only); a burst also where that frame falls on an Nth
Pixels and samples are random from the seed, so every frame differs."""
import argparse
import random
import struct


def frame_bytes(a, rng, index):
    row = ((a.width + 15) >> 3) & 0x3FFE
    entries = 1 << (a.planes - 2) if a.ham else 1 << a.planes
    nibbles = [int(n) for n in a.nibbles.split(",")]
    cmap = []
    for i in range(entries):
        if a.ham and i == 0:
            cmap.append(0)
        else:
            cmap.append((rng.choice(nibbles) << 8) | (rng.choice(nibbles) << 4) | rng.choice(nibbles))
    cmap_bytes = b"".join(struct.pack(">H", c) for c in cmap)
    plane_bytes = a.planes * a.height * row
    if a.flash:
        cmap[1] = 0xFFF
        cmap_bytes = b"".join(struct.pack(">H", c) for c in cmap)
        planes = bytearray(plane_bytes)
        plane = a.height * row
        if index == a.frames - 1:
            # pen 0x80 | 63 everywhere: red modified to 0xFC, green and blue still black
            for p in (0, 1, 2, 3, 4, 5, 7):
                planes[p * plane:(p + 1) * plane] = b"\xff" * plane
        elif index % a.flash == 0:
            planes[0:plane] = b"\xff" * plane  # pen 1: white
        sound = bytearray(a.sound)
        if index % a.flash == 0:
            burst = min(a.sound, a.sound * 5 // 50)  # about 5 ms at 20 frames a second
            for i in range(burst):
                sound[i] = 100 if (i // 4) % 2 == 0 else 156  # +100 / -100 as signed bytes
        sound = bytes(sound)
    else:
        planes = bytearray(rng.randbytes(plane_bytes))
        sound = rng.randbytes(a.sound)
    parts = 32 + len(cmap_bytes) + len(planes) + len(sound)
    size = a.size if a.size else parts + a.pad
    info = 1 if a.ham else 0
    header = struct.pack(">BBIIIHHBBHHHB5x", a.type, info, size, index, 0, a.width, a.height, 0, a.planes,
                         len(cmap_bytes), len(sound), 11025, 25)
    body = header + cmap_bytes + bytes(planes) + sound
    return body + bytes(max(0, size - len(body)))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("width", type=int)
    p.add_argument("height", type=int)
    p.add_argument("planes", type=int)
    p.add_argument("frames", type=int)
    p.add_argument("--ham", action="store_true")
    p.add_argument("--sound", type=int, default=0)
    p.add_argument("--pad", type=int, default=0)
    p.add_argument("--size", type=int, default=0)
    p.add_argument("--type", type=int, default=1)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--flash", type=int, default=0)
    p.add_argument("--nibbles", default=",".join(str(n) for n in range(16)))
    a = p.parse_args()
    rng = random.Random(a.seed)
    with open(a.out, "wb") as f:
        for i in range(a.frames):
            f.write(frame_bytes(a, rng, i))


if __name__ == "__main__":
    main()
