#!/usr/bin/python3
"""The list sort written out from its description, as the oracle of the Sort command: for order
functions that contradict themselves (driven by a seeded generator that the C++ test runs too) it
gives the final list and whether and when "Invalid order function for sorting!" comes; for plain
numbers and byte strings Python's sorted() gives the order.

Output, one case per line:
    order <mode> <seed> <n> | <input items> | <code> <calls> | <items at -1 .. n after the sort>
    sorted numbers|bytes | <input items> | <sorted items>
Numbers are written as float.hex(), byte strings as hex with a "s" in front, Nil as "nil"."""
import random
import sys

MASK = (1 << 64) - 1
SORTFUNC = 1362


class Rng:
    """The test's generator: a 64-bit linear congruential step, the high bits read."""

    def __init__(self, seed):
        self.state = seed & MASK

    def draw(self):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) & MASK
        return self.state >> 33


class SortFunc(Exception):
    pass


def sort_list(items, less):
    """Sorts items 0 .. n-1 of the table t (a dict: missing keys read Nil) in place."""
    t = dict(enumerate(items))

    def get(k):
        return t.get(k)

    def swap(x, y):
        vx, vy = t.get(x), t.get(y)
        t[x], t[y] = vy, vx
        for k in (x, y):
            if t.get(k) is None:
                t.pop(k, None)

    def auxsort(lo, up):
        while lo < up:
            # 1. a[up] < a[lo]: swap them
            if less(get(up), get(lo)):
                swap(lo, up)
            # 2. two items: done
            if up - lo == 1:
                return
            # 3. the middle one against both ends
            p = (lo + up) // 2
            if less(get(p), get(lo)):
                swap(p, lo)
            elif less(get(up), get(p)):
                swap(p, up)
            # 4. three items: done
            if up - lo == 2:
                return
            # 5. the pivot to up - 1
            pivot = get(p)
            swap(p, up - 1)
            # 6. the scans
            i, j = lo, up - 1
            while True:
                while True:
                    i += 1
                    if not less(get(i), pivot):
                        break
                    if i > up:
                        raise SortFunc()
                while True:
                    j -= 1
                    if not less(pivot, get(j)):
                        break
                    if j < lo:
                        raise SortFunc()
                if j < i:
                    break
                swap(i, j)
            # 7. the pivot to its place
            swap(up - 1, i)
            # 8. the smaller part by recursion, the larger one by the loop
            if up - i <= i - lo:
                auxsort(i + 1, up)
                up = i - 1
            else:
                auxsort(lo, i - 1)
                lo = i + 1

    code = 0
    try:
        auxsort(0, len(items) - 1)
    except SortFunc:
        code = SORTFUNC
    return code, [t.get(k) for k in range(-1, len(items) + 1)]


def comparator(mode, rng, counter):
    def less(a, b):
        counter[0] += 1
        r = rng.draw()
        if mode == "coin" or a is None or b is None:
            return r & 1 == 1
        # mostly right, now and then the other way
        return (a < b) != (r % 8 == 0)
    return less


def show(v):
    if v is None:
        return "nil"
    if isinstance(v, bytes):
        return "s" + v.hex()
    return float(v).hex()


def main():
    gen = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 25)
    lines = []
    for mode in ("coin", "flip"):
        for seed in range(1, 151):
            n = gen.choice([4, 5, 6, 7, 8, 10, 13, 20, 33, 64])
            items = [float(gen.randint(0, 99)) for _ in range(n)]
            counter = [0]
            code, out = sort_list(items, comparator(mode, Rng(seed), counter))
            lines.append("order %s %d %d | %s | %d %d | %s" % (
                mode, seed, n, " ".join(map(show, items)), code, counter[0], " ".join(map(show, out))))
    for _ in range(40):
        n = gen.randint(0, 300)
        numbers = gen.sample(range(-100000, 100000), n)
        items = [x / gen.choice([1, 4, 1000]) for x in numbers]
        items = list(dict.fromkeys(items))
        lines.append("sorted numbers | %s | %s" % (" ".join(map(show, items)), " ".join(map(show, sorted(items)))))
    for _ in range(40):
        n = gen.randint(0, 200)
        words = list({bytes(gen.randint(1, 255) for _ in range(gen.randint(1, 6))) for _ in range(n)})
        gen.shuffle(words)
        lines.append("sorted bytes | %s | %s" % (" ".join(map(show, words)), " ".join(map(show, sorted(words)))))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
