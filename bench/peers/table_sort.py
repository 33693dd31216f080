"""The peers of bench/table_lib.cpp's sorts: the same 100,000 numbers sorted by sorted() and by
list.sort with a Python order function through functools.cmp_to_key. Prints the best of five
runs of each in milliseconds, as JSON."""
import functools
import json
import time


def numbers():
    x = 20260101
    out = []
    for _ in range(100000):
        x = (x * 1103515245 + 12345) % 2147483648
        out.append(x / 2147483648.0)
    return out


def less(a, b):
    return -1 if a < b else 1


def best(f, rounds=5):
    times = []
    for _ in range(rounds):
        v = numbers()
        start = time.perf_counter()
        f(v)
        times.append((time.perf_counter() - start) * 1000)
    return min(times)


def main():
    return {
        "plain": best(lambda v: sorted(v)),
        "function": best(lambda v: v.sort(key=functools.cmp_to_key(less))),
    }


if __name__ == "__main__":
    print(json.dumps(main()))
