"""10^7 calls of a native no-op with two arguments (a built-in C function)."""
import operator


def main():
    f = operator.is_
    for i in range(10000000):
        f(i, i)
    return i
