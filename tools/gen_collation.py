#!/usr/bin/python3
"""Generates src/libs/locale/locale/loc_collate_data.cpp: the collating order of the code points U+0000 to U+024F
that UTF-8 string comparison follows, as weights (one table that tells case apart, one that does
not), the base letter of every code point, and each code point's primary weight (the weight of the
upper-case form of its base).

The order, group by group:
  1. U+0000 and U+00AD (soft hyphen), equal to each other;
  2. the other C0 control characters except TAB, LF, VT, FF and CR, with DEL;
  3. apostrophe, hyphen-minus, space, no-break space, then TAB, LF, VT, FF, CR;
  4. punctuation, then currency signs, then mathematical signs, then the other symbols;
  5. the C1 controls U+0080 to U+009F;
  6. the digits, each followed by its superscript; the vulgar fractions after 0;
  7. the letters a to z: for each letter its plain forms (lower case directly before the capital),
     then its accented forms, then its stroked, special and ligature forms; letters that belong to
     no Latin letter come last.
Inside a group code points keep their Unicode order. General categories, decompositions and case
mappings come from Python's unicodedata (the block is unchanged since Unicode 5.1).

usage: gen_collation.py [outdir]   (default: src/libs/locale of this project)"""
import os
import sys
import unicodedata as ud

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIMIT = 0x250  # code points 0 .. 591

# Letters that belong to a Latin letter without saying so in their decomposition: the first word
# of the name after LETTER (modifiers skipped) names it, or this table does.
SPECIAL = {
    "ETH": "d", "THORN": "t", "ENG": "n", "KRA": "k", "SCHWA": "e", "GAMMA": "g", "IOTA": "i",
    "UPSILON": "u", "DELTA": "d", "LAMBDA": "l", "ESH": "s", "EZH": "z", "YR": "r", "WYNN": "w",
    "HWAIR": "h", "YOGH": "g",
}
MODIFIERS = {"SMALL", "CAPITAL", "TURNED", "OPEN", "REVERSED", "AFRICAN", "DOTLESS", "SHARP", "LONG",
             "INVERTED", "SCRIPT", "LETTER", "LIGATURE", "LATIN"}
# Signs that start no word: micro is the Greek m.
NAMED = {0x00B5: "m"}


def name(c):
    return ud.name(chr(c), "")


def decomposition(c):
    parts = [p for p in ud.decomposition(chr(c)).split() if not p.startswith("<")]
    return [int(p, 16) for p in parts]


def full_first(c):
    """The first character of the full (canonical or compatibility) decomposition."""
    d = decomposition(c)
    while d:
        c = d[0]
        d = decomposition(c)
    return c


def base_pairs():
    """{code point: base} for every code point of U+00A0 .. U+0233 with a decomposition, and the
    O with stroke forms, which older data map to U+0000."""
    pairs = {c: full_first(c) for c in range(0xA0, 0x234) if ud.decomposition(chr(c))}
    for c in (0x00D8, 0x00F8, 0x01FE, 0x01FF):
        pairs[c] = 0
    return pairs


def check_pairs(pairs):
    assert len(pairs) == 286, len(pairs)
    assert pairs[0x00C0] == 0x41 and pairs[0x00B2] == 0x32 and pairs[0x01EE] == 0x01B7
    assert pairs[0x00B5] == 0x03BC and pairs[0x0149] == 0x02BC
    assert all(0xA0 <= c <= 0x233 for c in pairs)


def bases():
    pairs = base_pairs()
    check_pairs(pairs)
    # A base of U+0000 would put "Øre" before every letter, digit and space: the stroked O takes
    # the plain stroked O as its base instead, as its decomposition does for the accented forms.
    pairs[0x00D8] = 0x00D8
    pairs[0x00F8] = 0x00F8
    pairs[0x01FE] = 0x00D8
    pairs[0x01FF] = 0x00F8
    return [pairs.get(c, c) for c in range(LIMIT)]


def simple_upper(c):
    u = chr(c).upper()
    return ord(u) if len(u) == 1 else c


def simple_lower(c):
    if c == 0x0130:  # the simple mapping of capital I with dot is i; the full one adds a mark
        return 0x69
    lo = chr(c).lower()
    return ord(lo) if len(lo) == 1 else c


def anchor(c):
    """The Latin letter a .. z a letter belongs to, or None."""
    if c in NAMED:
        return NAMED[c]
    first = full_first(c)
    if first != c and first < LIMIT and ud.category(chr(first))[0] == "L":
        return anchor(first)
    if chr(c).isascii():
        return chr(c).lower()
    words = [w for w in name(c).split() if w not in MODIFIERS]
    if not words:
        return None
    w = words[0]
    if len(w) == 1 and "A" <= w <= "Z":
        return w.lower()
    if w in SPECIAL:
        return SPECIAL[w]
    if w.isalpha() and w in ("AE", "OE", "IJ", "OI", "HV", "LJ", "NJ", "DZ", "OU", "DB", "QP"):
        return w[0].lower()
    return None


def rank(c):
    """0 the plain letter, 1 an accented form of it, 2 any other form."""
    if chr(c).isascii():
        return 0
    first = full_first(c)
    return 1 if first != c and chr(first).isascii() else 2


def case_order(c):
    return {"Ll": 0, "Lt": 1, "Lu": 2}.get(ud.category(chr(c)), 0)


def letter_classes(letters):
    """Letters that are each other's other-case forms (through the simple upper and lower case
    mappings, title case included) form one class."""
    parent = {c: c for c in letters}

    def find(c):
        while parent[c] != c:
            parent[c] = parent[parent[c]]
            c = parent[c]
        return c

    for c in letters:
        # Only forms that map back: dotless i, long s and capital I with dot stay apart from
        # i, I and s, whose case pairs they are not.
        lo, up = simple_lower(c), simple_upper(c)
        if lo in parent and simple_upper(lo) == up:
            parent[find(lo)] = find(c)
        if up in parent and simple_lower(up) == lo:
            parent[find(up)] = find(c)
    classes = {}
    for c in letters:
        classes.setdefault(find(c), []).append(c)
    return list(classes.values())


def order():
    """The code points as a list of steps; each step is a list of code points that sort equal in
    the case-insensitive order, each member a list of those equal in the case-sensitive one."""
    cat = {c: ud.category(chr(c)) for c in range(LIMIT)}
    steps = [[[0x00, 0xAD]]]
    taken = {0x00, 0xAD}

    def add(codes):
        for c in codes:
            assert c not in taken, hex(c)
            taken.add(c)
            steps.append([[c]])

    whitespace = [0x09, 0x0A, 0x0B, 0x0C, 0x0D]
    add([c for c in range(0x80) if cat[c] == "Cc" and c not in whitespace and c not in taken])
    add([0x27, 0x2D, 0x20, 0xA0] + whitespace)
    rest = [c for c in range(LIMIT) if c not in taken]
    add([c for c in rest if cat[c].startswith("P") and c not in (0x27, 0x2D)])
    add([c for c in rest if cat[c] == "Sc"])
    add([c for c in rest if cat[c] == "Sm"])
    add([c for c in rest if cat[c] in ("Sk", "So")])
    add(list(range(0x80, 0xA0)))
    digits = []
    for d in range(10):
        digits.append(0x30 + d)
        digits += [c for c in rest if cat[c] == "No" and ud.digit(chr(c), -1) == d]
        if d == 0:
            digits += [c for c in rest if cat[c] == "No" and ud.digit(chr(c), -1) < 0]
    add(digits)

    letters = [c for c in range(LIMIT) if c not in taken and cat[c][0] == "L"]
    classes = []
    for members in letter_classes(letters):
        members.sort(key=lambda c: (rank(c), simple_lower(c), case_order(c), c))
        a = min((anchor(c) for c in members), key=lambda x: x or "{")
        classes.append(((a or "{", rank(members[0]), min(simple_lower(c) for c in members)), members))
    classes.sort()
    for _, members in classes:
        for c in members:
            assert c not in taken, hex(c)
            taken.add(c)
        steps.append([[c] for c in members])
    missing = [hex(c) for c in range(LIMIT) if c not in taken]
    assert not missing, missing
    return steps


def tables():
    steps = order()
    cs, ci = [0] * LIMIT, [0] * LIMIT
    w = 0
    for i, step in enumerate(steps):
        for equal in step:
            w += 1
            for c in equal:
                cs[c] = w
                ci[c] = i + 1
    base = bases()

    def primary(weights):
        out = []
        for c in range(LIMIT):
            b = base[c]
            for x in (simple_upper(b), b, simple_upper(c), c):
                if x < LIMIT:
                    out.append(weights[x])
                    break
        return out

    return base, ci, cs, primary(ci), primary(cs)


def rows(values, width=16):
    out = []
    for i in range(0, len(values), width):
        out.append("    " + " ".join("%d," % v for v in values[i:i + width]))
    return "\n".join(out)


def main():
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "src", "libs", "locale")
    base, ci, cs, pci, pcs = tables()
    text = f"""// Generated by tools/gen_collation.py; do not edit.
// The collating order of U+0000 .. U+024F: weights without and with case, base letters, and the
// primary weight of each code point (the weight of the upper-case form of its base).
#include "libs/locale/loc_collate_data.h"

const uint16_t loc_CollateBase[LOC_COLLATE_SIZE] = {{
{rows(base)}
}};

const uint16_t loc_CollateWeight[2][LOC_COLLATE_SIZE] = {{
  {{
{rows(ci)}
  }},
  {{
{rows(cs)}
  }},
}};

const uint16_t loc_CollatePrimary[2][LOC_COLLATE_SIZE] = {{
  {{
{rows(pci)}
  }},
  {{
{rows(pcs)}
  }},
}};
"""
    with open(os.path.join(outdir, "loc_collate_data.cpp"), "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
