#!/usr/bin/env python3
"""Writes a small Protracker module: mod_gen.py OUT [options] NOTE...

  NOTE              pattern:row:channel:period:sample:effect:param (effect and param in hex)
  --length N        song length (default: the number of orders)
  --orders a,b,...  the order list (default 0)
  --sample FIELDS   number:bytes:loopstart:looplength:volume:finetune:wave (bytes, all even);
                    wave is sine (a 32-byte cycle), square (32-byte cycle) or ramp; default
                    sample 1 is 1:256:0:256:64:0:sine
  --signature SIG   the four bytes at 1080 (default M.K.)
  --cut N           drop the last N bytes of the file
  --patterns N      write N patterns whatever the orders say
"""
import math
import struct
import sys


def wave(kind, size):
    out = bytearray()
    for i in range(size):
        p = i % 32
        if kind == 'sine':
            v = int(round(100 * math.sin(2 * math.pi * p / 32)))
        elif kind == 'square':
            v = 100 if p < 16 else -100
        else:
            v = p * 8 - 128
        out.append(v & 0xFF)
    return bytes(out)


def main(argv):
    out = argv[0]
    orders, length, signature, cut, patterns_forced = [0], None, b'M.K.', 0, None
    samples = {1: (256, 0, 256, 64, 0, 'sine')}
    notes = []
    i = 1
    while i < len(argv):
        a = argv[i]
        if a == '--length':
            length = int(argv[i + 1]); i += 2
        elif a == '--orders':
            orders = [int(x) for x in argv[i + 1].split(',')]; i += 2
        elif a == '--sample':
            f = argv[i + 1].split(':')
            samples[int(f[0])] = (int(f[1]), int(f[2]), int(f[3]), int(f[4]), int(f[5]), f[6]); i += 2
        elif a == '--signature':
            signature = argv[i + 1].encode()[:4]; i += 2
        elif a == '--cut':
            cut = int(argv[i + 1]); i += 2
        elif a == '--patterns':
            patterns_forced = int(argv[i + 1]); i += 2
        else:
            pat, row, ch, period, smp, fx, param = a.split(':')
            notes.append((int(pat), int(row), int(ch), int(period), int(smp), int(fx, 16), int(param, 16)))
            i += 1
    npat = max(orders) + 1 if patterns_forced is None else patterns_forced
    head = bytearray(b'synthetic'.ljust(20, b'\0'))
    for n in range(1, 32):
        if n in samples:
            size, ls, ll, vol, ft, _ = samples[n]
            head += b'smp'.ljust(22, b'\0') + struct.pack('>HBBHH', size // 2, ft & 15, vol, ls // 2, ll // 2)
        else:
            head += bytes(22) + struct.pack('>HBBHH', 0, 0, 0, 0, 1)
    head.append(length if length is not None else len(orders))
    head.append(127)
    head += bytes(orders + [0] * (128 - len(orders)))
    head += signature
    pats = bytearray(1024 * npat)
    for pat, row, ch, period, smp, fx, param in notes:
        at = pat * 1024 + row * 16 + ch * 4
        pats[at:at + 4] = bytes([(smp & 0xF0) | (period >> 8), period & 0xFF, ((smp & 15) << 4) | fx, param])
    data = bytearray()
    for n in range(1, 32):
        if n in samples:
            data += wave(samples[n][5], samples[n][0])
    blob = bytes(head + pats + data)
    if cut:
        blob = blob[:-cut]
    with open(out, 'wb') as f:
        f.write(blob)


if __name__ == '__main__':
    main(sys.argv[1:])
