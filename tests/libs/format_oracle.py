"""Python's bytes % formatting of FormatStr cases. Each input line:
   <hex directive> <kind> <value>
kind n: a double (as %.17g, or nan/inf/-inf); kind i: an integer already converted as FormatStr
converts it; kind s: a hex string. Each output line is the hex of the formatted bytes."""
import sys

def other(f):
    """The number-to-text commands: X <command> <arguments>."""
    op = f[1]
    if op == "strstr":
        n, d = float(f[2]), int(f[3])
        t = "%.14g" % n
        if "." not in t:
            return t
        mant, e, exp = t.partition("e")
        whole, _, frac = mant.partition(".")
        if d == 0:
            kept = whole
        elif d < 0:
            kept = whole + "."
        else:
            kept = whole + "." + frac[:d]
        return kept + (e + exp if e else "")
    if op == "formatnumber":
        n, d = float(f[2]), int(f[3])
        return format(n, ",.%df" % d).translate(str.maketrans(",.", ".,"))
    if op == "padnum":
        return "%0*d" % (int(f[3]), int(f[2]))
    if op == "hexstr":
        return "$%X" % int(f[2])
    if op == "binstr":
        n, bits = int(f[2]), int(f[3])
        return format(n & ((1 << bits) - 1), "0%db" % bits)
    raise SystemExit("unknown " + op)


for line in sys.stdin:
    if line.startswith("X "):
        print(other(line.split()).encode().hex())
        continue
    h, kind, value = line.split()
    fmt = bytes.fromhex(h)
    if kind == "n":
        v = float(value)
    elif kind == "i":
        v = int(value)
    else:
        v = b"" if value == "-" else bytes.fromhex(value)
    out = fmt % v
    print(out.hex() or "-")
