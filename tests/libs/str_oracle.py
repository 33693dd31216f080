"""Python's answers to string-library cases: each input line is
   op enc cs start hex(s) hex(a) hex(b)
(enc 1 UTF-8, 0 bytes; "-" for an empty hex field) and each output line one answer:
   n <number> | s <hex> | l <hex>,<hex>,... | a <n>,<n>,...
Positions are characters in UTF-8 mode and bytes otherwise, as the library counts them."""
import sys


def unhex(h):
    return b"" if h == "-" else bytes.fromhex(h)


def text(b, enc):
    return b.decode("utf-8") if enc == 1 else b


def back(t, enc):
    return t.encode("utf-8") if enc == 1 else t


def lower(t, enc):
    if enc == 1:
        return t.lower()
    # The 8-bit table: A-Z, 0xC0-0xD6 and 0xD8-0xDE up by 0x20.
    return bytes(c + 32 if (65 <= c <= 90 or 0xC0 <= c <= 0xD6 or 0xD8 <= c <= 0xDE) else c for c in t)


def answer(op, enc, cs, start, s, a, b):
    if op == "validate":
        try:
            return "a 1,%d" % len(s.decode("utf-8"))
        except UnicodeDecodeError as e:
            return "a 0,%d" % len(s[:e.start].decode("utf-8"))
    S, A, B = text(s, enc), text(a, enc), text(b, enc)
    if not cs:
        S2, A2 = lower(S, enc), lower(A, enc)
    else:
        S2, A2 = S, A
    if op == "find":
        if not S or not A or start >= len(S):
            return "n -1"
        return "n %d" % S2.find(A2, start)
    if op == "count":
        if not S or not A or start >= len(S):
            return "n 0"
        return "n %d" % S2.count(A2, start)
    if op == "replace":
        if not A or not S or start >= len(S):
            return "s " + s.hex()
        return "s " + back(S[:start] + S[start:].replace(A, B), enc).hex()
    if op == "split":
        return "l " + ",".join(p.hex() or "-" for p in s.split(a))
    if op == "starts":
        return "n %d" % (1 if A and S2.startswith(A2) else 0)
    if op == "ends":
        return "n %d" % (1 if A and S2.endswith(A2) else 0)
    if op == "toarray":
        return "a " + ",".join(str(c if enc == 0 else ord(c)) for c in S) + ("," if S else "") + "0"
    if op == "fromarray":
        codes = [int(x) for x in a.decode().split(",") if x]
        out = []
        for c in codes:
            if c == 0:
                break
            out.append(c)
        if enc == 1:
            return "s " + "".join(chr(c) for c in out).encode("utf-8").hex()
        return "s " + bytes(c & 0xFF for c in out).hex()
    if op == "tonumber":
        # The cases keep to strtoll's grammar (blanks, a sign, "0x" in base 16, digits, blanks),
        # where Python's int agrees, or break it, where int refuses and the library gives 0.
        try:
            return "n %.17g" % float(int(s.decode("latin-1"), start))
        except ValueError:
            return "n 0"
    raise SystemExit("unknown op " + op)


for line in sys.stdin:
    f = line.split()
    print(answer(f[0], int(f[1]), int(f[2]), int(f[3]), unhex(f[4]), unhex(f[5]), unhex(f[6])))
