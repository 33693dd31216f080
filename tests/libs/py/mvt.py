#!/usr/bin/python3
"""An independent reader and writer of the binary table stream, written from its description:
items start with a type byte, numbers are 8-byte big-endian IEEE doubles, strings a big-endian
u32 length and their bytes, tables their entries and an end byte 0, functions a u32 length and a
chunk. Prints or reads the canonical text the C++ tests use."""
import math
import random
import struct
import sys


def num_text(d):
    if math.isnan(d):
        return "n:nan"
    return "n:" + struct.pack(">d", d).hex()


def canon(v):
    if isinstance(v, float):
        return num_text(v)
    if isinstance(v, bytes):
        return "s:" + v.hex()
    if isinstance(v, dict):
        items = sorted(canon(k) + "=" + canon(x) for k, x in v.items())
        return "{" + ",".join(items) + "}"
    if isinstance(v, tuple) and v[0] == "f":
        return "f"
    raise ValueError(v)


class Reader:
    def __init__(self, data):
        self.d = data
        self.p = 0

    def take(self, n):
        if self.p + n > len(self.d):
            raise EOFError
        b = self.d[self.p:self.p + n]
        self.p += n
        return b

    def table(self):
        t = {}
        while True:
            kt = self.take(1)[0]
            if kt == 0:
                return t
            if kt == 2:
                k = struct.unpack(">d", self.take(8))[0]
            elif kt == 3:
                k = self.take(struct.unpack(">I", self.take(4))[0])
            else:
                raise ValueError("key type %d" % kt)
            vt = self.take(1)[0]
            if vt == 2:
                v = struct.unpack(">d", self.take(8))[0]
            elif vt == 3:
                v = self.take(struct.unpack(">I", self.take(4))[0])
            elif vt == 4:
                v = self.table()
            elif vt == 5:
                v = ("f", self.take(struct.unpack(">I", self.take(4))[0]))
            else:
                raise ValueError("value type %d" % vt)
            # Keys compare as values do in a table: floats by value (nan never appears as a key).
            t[k] = v


def write_table(t, out):
    for k, v in t.items():
        if isinstance(k, float):
            out += b"\x02" + struct.pack(">d", k)
        else:
            out += b"\x03" + struct.pack(">I", len(k)) + k
        if isinstance(v, float):
            out += b"\x02" + struct.pack(">d", v)
        elif isinstance(v, bytes):
            out += b"\x03" + struct.pack(">I", len(v)) + v
        else:
            out += b"\x04"
            write_table(v, out)
    out += b"\x00"


def random_table(rng, depth):
    t = {}
    for _ in range(rng.randrange(12)):
        if rng.random() < 0.5:
            k = rng.choice([float(rng.randrange(10)), rng.uniform(-1e6, 1e6), 1e300, -2.5])
            k = k + 0.0  # no -0 key
        else:
            k = bytes(rng.randrange(256) for _ in range(rng.randrange(20)))
        r = rng.randrange(5 if depth > 0 else 4)
        if r == 0:
            v = rng.uniform(-1e9, 1e9)
        elif r == 1:
            v = rng.choice([-0.0, float("nan"), float("inf"), -float("inf"), 5e-324])
        elif r == 2:
            v = bytes(rng.randrange(256) for _ in range(rng.randrange(40)))
        elif r == 3:
            v = b"\x00a\x00"
        else:
            v = random_table(rng, depth - 1)
        t[k] = v
    return t


def main():
    if sys.argv[1] == "read":
        data = open(sys.argv[2], "rb").read()
        assert data[:4] == b"MVT0", data[:4]
        r = Reader(data[4:])
        t = r.table()
        assert r.p == len(data) - 4, "trailing bytes"
        print(canon(t))
    else:
        rng = random.Random(int(sys.argv[3]))
        t = random_table(rng, 3)
        out = bytearray(b"MVT0")
        write_table(t, out)
        open(sys.argv[2], "wb").write(out)
        print(canon(t))


main()
