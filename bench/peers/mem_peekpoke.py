"""Poke and Peek of little-endian INTEGERs over a 4000-byte block, 10^6 rounds:
Poke(1, (i % 1000) * 4, i, #INTEGER, #LITTLEENDIAN)
s = s + Peek(1, (i % 1000) * 4, #INTEGER, #LITTLEENDIAN)"""
import struct


def main():
    block = bytearray(4000)
    s = 0
    for i in range(1, 1000001):
        o = (i % 1000) * 4
        struct.pack_into("<I", block, o, i)
        s += struct.unpack_from("<I", block, o)[0]
    return s
