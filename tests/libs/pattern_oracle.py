"""Random subjects and patterns of the subset of the pattern language that maps one to one onto
Python's re, with Python's answers. Each output line is one case:
  D <hex subject> <hex pattern> <init> <answer>      answer: -1, or start end [capture hex ...]
  R <hex subject> <hex pattern> <hex repl> <hex result> <count>
("-" stands for an empty hex field). usage: pattern_oracle.py COUNT SEED"""
import random
import re
import string
import sys

count, seed = int(sys.argv[1]), int(sys.argv[2])
rng = random.Random(seed)
SUBJECT = "abAB01 .,-_\t\n%"
PUNCT = "".join(c for c in string.punctuation)
CLASSES = {
    "a": "A-Za-z", "d": "0-9", "s": " \\t\\n\\r\\f\\v", "w": "A-Za-z0-9", "x": "0-9A-Fa-f",
    "l": "a-z", "u": "A-Z", "p": re.escape(PUNCT).replace("\\ ", " "),
}


def hx(s):
    return s.encode("latin-1").hex() or "-"


def single():
    """One single-character class: (pattern text, regex text)."""
    k = rng.randrange(6)
    if k == 0:
        return ".", "."
    if k == 1:
        c = rng.choice(list(CLASSES))
        if rng.randrange(2):
            return "%" + c.upper(), "[^" + CLASSES[c] + "]"
        return "%" + c, "[" + CLASSES[c] + "]"
    if k == 2:
        members = "".join(rng.sample("abAB01.", rng.randrange(1, 4)))
        neg = rng.randrange(3) == 0
        return ("[^" if neg else "[") + members + "]", ("[^" if neg else "[") + re.escape(members) + "]"
    if k == 3:
        lo, hi = sorted(rng.sample("abcAB01", 2))
        return "[" + lo + "-" + hi + "]", "[" + re.escape(lo) + "-" + re.escape(hi) + "]"
    c = rng.choice("abAB01 ,_")
    return c, re.escape(c)


def pattern(mandatory):
    """A sequence of items; with mandatory set, one of them must consume a character."""
    items, regex, have_capture, must = [], [], False, False
    n = rng.randrange(1, 7)
    open_capture = False
    for i in range(n):
        r = rng.randrange(10)
        if r == 0 and not open_capture and not have_capture:
            items.append("(")
            regex.append("(")
            open_capture = True
            inside = 0
            continue
        # An empty pair would be a position capture, which Python has not.
        if r == 1 and open_capture and inside:
            items.append(")")
            regex.append(")")
            open_capture = False
            have_capture = True
            continue
        if r in (2, 3) and have_capture:
            items.append("%1")
            regex.append("\\1")
            continue
        p, x = single()
        if open_capture:
            inside += 1
        q = rng.choice(["", "", "*", "+", "-", "?"])
        if q in ("", "+"):
            must = True
        items.append(p + q)
        regex.append(x + {"": "", "*": "*", "+": "+", "-": "*?", "?": "?"}[q])
    if open_capture:
        if not inside:
            p, x = single()
            items.append(p)
            regex.append(x)
        items.append(")")
        regex.append(")")
    if mandatory and not must:
        p, x = single()
        items.append(p)
        regex.append(x)
    anchor = rng.randrange(8) == 0
    end = rng.randrange(8) == 0
    text = ("^" if anchor else "") + "".join(items) + ("$" if end else "")
    rx = "".join(regex) + ("\\Z" if end else "")
    return text, rx, anchor


for _ in range(count):
    s = "".join(rng.choice(SUBJECT) for _ in range(rng.randrange(41)))
    if rng.randrange(2):
        text, rx, anchor = pattern(False)
        init = rng.randrange(len(s) + 1)
        c = re.compile(rx, re.DOTALL)
        m = c.match(s, init) if anchor else c.search(s, init)
        if not m:
            answer = "-1"
        else:
            answer = " ".join([str(m.start()), str(m.end() - 1)] + [hx(g) for g in m.groups()])
        print("D", hx(s), hx(text), init, answer)
    else:
        text, rx, anchor = pattern(True)
        if anchor:
            rx = "\\A" + rx
        repl = rng.choice(["", "X", "<%0>", "%1%1", "%%"])
        if "%1" in repl and "(" not in text:
            repl = "[%1]"   # the whole match when there are no captures
            py = "[\\g<0>]"
        else:
            py = repl.replace("%0", "\\g<0>").replace("%1", "\\1").replace("%%", "%")
        out, n = re.compile(rx, re.DOTALL).subn(py, s)
        print("R", hx(s), hx(text), hx(repl), hx(out), n)
