#!/usr/bin/python3
"""Expected results of the math library's commands, computed by Python on this machine (the same
glibc libm the player links). One sample a line:

    Command arg... = result...

every number written as the 16 hex digits of its IEEE double bits. Samples whose Python form
raises (domain or range errors that C answers with NaN or infinity) are left out; the C++ tests
cover those separately.

Hypot comes from libm through ctypes: Python's math.hypot has its own algorithm, which differs
from glibc's hypot in the last bit for about one sample in a thousand.

usage: math_oracle.py [seed]"""
import ctypes
import ctypes.util
import math
import random
import struct
import sys

rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 2026)
libm = ctypes.CDLL(ctypes.util.find_library("m") or "libm.so.6")
libm.hypot.restype = ctypes.c_double
libm.hypot.argtypes = [ctypes.c_double, ctypes.c_double]
lines = []

RAD = 0.017453292519943295
LOG10_2 = 0.3010299956639812
M32 = 0xFFFFFFFF
M64 = (1 << 64) - 1


def bits(x):
    return "%016x" % struct.unpack("<Q", struct.pack("<d", float(x)))[0]


def emit(name, args, results):
    lines.append(" ".join([name] + [bits(a) for a in args] + ["="] + [bits(r) for r in results]))


def number():
    """Numbers of every size and sign, with whole and half-whole values among them."""
    kind = rng.randrange(6)
    if kind == 0:
        return rng.uniform(-10, 10)
    if kind == 1:
        return math.ldexp(rng.uniform(-1, 1), rng.randint(-60, 60))
    if kind == 2:
        return float(rng.randint(-100000, 100000))
    if kind == 3:
        return rng.randint(-4000, 4000) + 0.5
    if kind == 4:
        return math.ldexp(rng.uniform(-1, 1), rng.randint(-1070, 1020))
    return rng.choice([0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 1e300, -1e300, 5e-324])


def positive():
    return abs(number()) or 1.0


def integer():
    """What scripts pass as integers: signed and unsigned 32-bit values, and some beyond."""
    kind = rng.randrange(4)
    if kind == 0:
        return float(rng.randint(-(1 << 31), (1 << 32) - 1))
    if kind == 1:
        return float(rng.choice([0, 1, -1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, -0x80000000, 0x1234, 0xFF, 0x8000]))
    if kind == 2:
        return float(rng.randint(-300, 300))
    return float(rng.randint(0, 0xFFFF))


def as_u32(x):
    """aux_CheckInteger's reading of a number in the 32-bit ranges above, as an unsigned word."""
    return int(x) & M32


def signed32(v):
    v &= M32
    return v - (1 << 32) if v & 0x80000000 else v


def signed64(v):
    v &= M64
    return v - (1 << 64) if v >> 63 else v


def sample(name, f, *gens, count=260):
    made = 0
    while made < count:
        args = [g() for g in gens]
        try:
            results = f(*args)
        except (ValueError, OverflowError, ZeroDivisionError):
            continue
        if not isinstance(results, tuple):
            results = (results,)
        emit(name, args, results)
        made += 1


def trig_arg():
    return rng.uniform(-7, 7) if rng.randrange(3) else number()


def unit():
    return rng.uniform(-1, 1)


sample("Sin", math.sin, trig_arg)
sample("Cos", math.cos, trig_arg)
sample("Tan", math.tan, trig_arg)
sample("ASin", math.asin, unit)
sample("ACos", math.acos, unit)
sample("ATan", math.atan, number)
sample("ATan2", math.atan2, number, number)
sample("Sqrt", math.sqrt, positive)
sample("Exp", math.exp, lambda: rng.uniform(-700, 700) if rng.randrange(2) else rng.uniform(-5, 5))
sample("Ln", math.log, positive)
sample("Pow", math.pow, positive, lambda: rng.uniform(-20, 20))
sample("Pow", math.pow, number, lambda: float(rng.randint(-8, 8)), count=60)
sample("Hypot", libm.hypot, number, number)
sample("FrExp", lambda x: (math.frexp(x)[0], float(math.frexp(x)[1])), number)
sample("LdExp", lambda x, e: math.ldexp(x, int(e)), number, lambda: float(rng.randint(-80, 80)))
sample("Mod", math.fmod, number, lambda: number() or 3.0)
sample("Int", lambda x: math.modf(x)[1], number)
sample("Frac", lambda x: math.modf(x)[0], number)


def zero_signed(f):
    """C's ceil and floor keep the sign of x on a zero result; Python's give an int."""
    return lambda x: float(f(x)) or math.copysign(0.0, x)


sample("Ceil", zero_signed(math.ceil), number)
sample("Floor", zero_signed(math.floor), number)
sample("Log", lambda x, b: math.log10(x) / math.log10(b), positive, lambda: positive() if rng.randrange(2) else rng.choice([2.0, 10.0, 16.0, 0.5]))
sample("Ld", lambda x: math.log10(x) / LOG10_2, positive)
sample("Deg", lambda x: x / RAD, number)
sample("Rad", lambda x: x * RAD, number)
sample("Round", lambda x: float(max(-(1 << 31), min((1 << 31) - 1, round(x)))),
       lambda: number() if rng.randrange(3) else rng.randint(-50, 50) + 0.5)


def count6():
    return float(rng.randint(-70, 70))


# 32-bit shifts: the count's low six bits.
def shl(x, n):
    c = int(n) & 63
    return float((as_u32(x) << c) & M32 if c < 32 else 0)


def shr(x, n):
    c = int(n) & 63
    return float(as_u32(x) >> c if c < 32 else 0)


def sar(x, n):
    c = int(n) & 63
    return float(signed32(as_u32(x)) >> min(c, 31))


sample("Shl", shl, integer, count6)
sample("Shr", shr, integer, count6)
sample("Sar", sar, integer, count6)


# 64-bit shifts of whole numbers below 2^63 in size.
def wide_value():
    return float(rng.choice([rng.randint(-(1 << 62), 1 << 62), rng.randint(-1000, 1000), rng.randint(0, 1 << 52)]))


def wide(op):
    def f(x, n, _wide):
        n = int(n)
        if n < -63 or n > 63:
            return 0.0
        v = int(x)
        if op == "sar" and n > 0:
            return float(v >> n)
        u = v & M64
        left = n >= 0 if op == "shl" else n <= 0
        c = abs(n)
        return float(signed64(u << c if left else u >> c))
    return f


for op, name in (("shl", "Shl"), ("shr", "Shr"), ("sar", "Sar")):
    sample(name, wide(op), wide_value, count6, lambda: 1.0)


def rot(left):
    def f(x, n, t):
        width = {1: 32, 6: 16, 7: 8}[int(t)]
        v = as_u32(x) & ((1 << width) - 1)
        k = int(n) % width
        if not left:
            k = (width - k) % width
        return float(((v << k) | (v >> (width - k))) & ((1 << width) - 1))
    return f


sample("Rol", rot(True), integer, lambda: float(rng.randint(-40, 40)), lambda: float(rng.choice([1, 6, 7])))
sample("Ror", rot(False), integer, lambda: float(rng.randint(-40, 40)), lambda: float(rng.choice([1, 6, 7])))


def bit():
    return float(rng.randint(0, 31))


sample("BitSet", lambda x, b: float(as_u32(x) | (1 << int(b))), integer, bit)
sample("BitClear", lambda x, b: float(as_u32(x) & ~(1 << int(b)) & M32), integer, bit)
sample("BitTest", lambda x, b: float((as_u32(x) >> int(b)) & 1), integer, bit)
sample("BitXor", lambda a, b: float(as_u32(a) ^ as_u32(b)), integer, integer)
sample("BitComplement", lambda x: float(~as_u32(x) & M32), integer)


def cast(x, s, t):
    fmt = {(1, 1): "i", (1, 0): "I", (6, 1): "h", (6, 0): "H", (7, 1): "b", (7, 0): "B"}[(int(t), int(s) != 0)]
    size = struct.calcsize(fmt)
    return float(struct.unpack("<" + fmt, struct.pack("<I", as_u32(x))[:size])[0])


sample("Cast", cast, integer, lambda: float(rng.choice([0, 1, -1, 5])), lambda: float(rng.choice([1, 6, 7])))


def swap(x, b):
    if int(b) == 16:
        return float(struct.unpack("<H", struct.pack(">H", as_u32(x) & 0xFFFF))[0])
    return float(struct.unpack("<I", struct.pack(">I", as_u32(x)))[0])


sample("EndianSwap", swap, integer, lambda: float(rng.choice([16, 32])))

print("\n".join(lines))
