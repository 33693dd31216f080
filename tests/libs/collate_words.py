#!/usr/bin/python3
"""Word pairs for the collation test, one pair a line: "a<TAB>b<TAB>kind".

The letters are the ASCII letters and the letters of U+00C0 .. U+024F whose canonical
decomposition is one ASCII letter followed by combining marks. "random" pairs are words of
those letters; "accent" pairs are an ASCII word and the same word with one letter replaced by
an accented form of that very letter (same case).

usage: collate_words.py [seed]"""
import random
import sys
import unicodedata as ud

rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 125)
ascii_letters = [chr(c) for c in range(0x41, 0x5B)] + [chr(c) for c in range(0x61, 0x7B)]
accented = {}
for c in range(0xC0, 0x250):
    d = ud.normalize("NFD", chr(c))
    if len(d) > 1 and d[0] in ascii_letters and all(ud.combining(m) for m in d[1:]):
        accented.setdefault(d[0], []).append(chr(c))
letters = ascii_letters + [x for v in accented.values() for x in v]


def word(alphabet, n):
    return "".join(rng.choice(alphabet) for _ in range(n))


lines = []
for _ in range(6000):
    a = word(letters, rng.randint(1, 6))
    # Half of the pairs share a beginning, so the later positions decide as often as the first.
    b = a[:rng.randint(0, len(a))] + word(letters, rng.randint(0, 4)) if rng.randrange(2) else word(letters, rng.randint(1, 6))
    lines.append("%s\t%s\trandom" % (a, b))
for _ in range(1500):
    a = word(ascii_letters, rng.randint(1, 6))
    positions = [i for i, ch in enumerate(a) if ch in accented]
    if not positions:
        continue
    i = rng.choice(positions)
    b = a[:i] + rng.choice(accented[a[i]]) + a[i + 1:]
    lines.append("%s\t%s\taccent" % (a, b))
print("\n".join(lines))
