"""Random expression trees (depth up to 6, integers 0 to 1000) written in Eval's syntax, with the
value Python's eval gives to the same tree: ^ as **, binary ~ as ^, \\ and % as C's truncating
division and remainder, = as ==, <> as !=, the bit operations on unsigned 32 bits. Every node is
in parentheses, so Python's own precedence never matters.
Each output line: <expression> # <value as %.17g, or "error 1089" for a division by zero>.
usage: eval_oracle.py COUNT SEED"""
import math
import random
import sys

count, seed = int(sys.argv[1]), int(sys.argv[2])
rng = random.Random(seed)


def i32(d):
    if d != d:
        return 0
    if d >= 2147483647.0:
        return 2147483647
    if d <= -2147483648.0:
        return -2147483648
    return int(d)


def u32(d):
    if d != d:
        return 0
    if d < 0:
        return i32(d) & 0xFFFFFFFF
    if d > 4294967295.0:
        return 0 if math.isinf(d) else int(math.fmod(math.trunc(d), 4294967296.0))
    return int(d)


def idiv(a, b):
    x, y = i32(a), i32(b)
    if y == 0:
        raise ZeroDivisionError
    if y == -1:
        return float(-x)
    q = abs(x) // abs(y)
    return float(q if (x < 0) == (y < 0) else -q)


def imod(a, b):
    x, y = i32(a), i32(b)
    if y == 0:
        raise ZeroDivisionError
    if y == -1:
        return 0.0
    return float(x - y * idiv(x, y))


def shl(a, b):
    n = i32(b) & 63
    return 0.0 if n >= 32 else float((u32(a) << n) & 0xFFFFFFFF)


def shr(a, b):
    n = i32(b) & 63
    return 0.0 if n >= 32 else float(u32(a) >> n)


def div(a, b):
    if b == 0:
        raise ZeroDivisionError
    return a / b


def land(a, b):
    return b if a != 0 and b != 0 else 0.0


def lor(a, b):
    return a if a != 0 else b


BIN = {
    "+": "({a} + {b})", "-": "({a} - {b})", "*": "({a} * {b})", "/": "div({a}, {b})", "\\": "idiv({a}, {b})",
    "%": "imod({a}, {b})", "<<": "shl({a}, {b})", ">>": "shr({a}, {b})",
    "&": "float(u32({a}) & u32({b}))", "~": "float(u32({a}) ^ u32({b}))", "|": "float(u32({a}) | u32({b}))",
    "=": "float({a} == {b})", "<>": "float({a} != {b})", "<": "float({a} < {b})", "<=": "float({a} <= {b})",
    ">": "float({a} > {b})", ">=": "float({a} >= {b})", "and": "land({a}, {b})", "or": "lor({a}, {b})",
}
UN = {"-": "(-{a})", "not": "float({a} == 0)", "~": "float(~u32({a}) & 0xFFFFFFFF)"}


def tree(depth):
    if depth == 0 or rng.randrange(4) == 0:
        n = rng.randrange(1001)
        return str(n), "%d.0" % n
    if rng.randrange(6) == 0:
        op = rng.choice(list(UN))
        e, p = tree(depth - 1)
        sp = " " if op == "not" else rng.choice(["", " "])
        return "(" + op + sp + e + ")", UN[op].format(a=p)
    if rng.randrange(8) == 0:
        # A small whole exponent keeps the power real and mostly finite.
        e, p = tree(depth - 1)
        k = rng.randrange(4)
        return "(" + e + " ^ " + str(k) + ")", "(%s ** %d.0)" % (p, k)
    op = rng.choice(list(BIN))
    ea, pa = tree(depth - 1)
    eb, pb = tree(depth - 1)
    sp = " " if op in ("and", "or") else rng.choice(["", " ", "\t"])
    return "(" + ea + sp + op + sp + eb + ")", BIN[op].format(a=pa, b=pb)


made = 0
while made < count:
    e, p = tree(rng.randrange(1, 7))
    try:
        v = eval(p)
    except ZeroDivisionError:
        print(e + "#error 1089")
        made += 1
        continue
    except OverflowError:
        continue
    print(e + "#" + ("nan" if v != v else "%.17g" % v))
    made += 1
