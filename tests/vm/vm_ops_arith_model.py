#!/usr/bin/env python3
"""An independent model of the integer and bitwise operators, on Python integers.

Input lines: "op a b" with a and b as hexadecimal floats. Output: one line each, the result
as a hexadecimal float or "E1089" for a division by zero.
"""
import math
import sys


def trunc(d, bits):
    lo, hi = -(1 << (bits - 1)), (1 << (bits - 1)) - 1
    if math.isnan(d):
        return 0
    if d <= lo:
        return lo
    if d >= hi:
        return hi
    return int(d)


def word(d):
    if d < 0:
        return trunc(d, 32) & 0xFFFFFFFF
    if d <= 4294967295:
        return int(d)
    return trunc(d, 64) & 0xFFFFFFFF


def quotient(x, y):
    q = abs(x) // abs(y)
    return q if (x < 0) == (y < 0) else -q


def run(op, a, b):
    if op in ("divint", "mod"):
        if trunc(b, 32) == 0:
            return None
        x, y = trunc(a, 64), trunc(b, 64)
        q = quotient(x, y)
        return float(q) if op == "divint" else float(x - q * y)
    if op == "bor":
        return float(word(a) | word(b))
    if op == "band":
        return float(word(a) & word(b))
    if op == "bxor":
        return float(word(a) ^ word(b))
    n = trunc(b, 32) & 63
    if op == "shl":
        return 0.0 if n >= 32 else float((word(a) << n) & 0xFFFFFFFF)
    if op == "shr":
        return 0.0 if n >= 32 else float(word(a) >> n)
    if op == "bnot":
        return float(~word(a) & 0xFFFFFFFF)
    raise ValueError(op)


for line in sys.stdin:
    op, a, b = line.split()
    r = run(op, float.fromhex(a), float.fromhex(b))
    print("E1089" if r is None else r.hex())
