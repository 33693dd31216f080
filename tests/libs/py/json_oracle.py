#!/usr/bin/python3
"""Python's json module as the oracle of the JSON serializer. Each input line holds hex fields.

  same FILE:    original, rewritten: json.loads of both mean the same table under the reader's
                mapping (true 1, false and null 0, keys lower-cased, digit keys numbers, arrays
                from 0, " b" members Base64); prints one verdict line per pair.
  canon FILE:   expected canonical text, written JSON: the JSON parses and gives that text
                (the C++ tests' canonical form: sorted entries, numbers by their bits).
  equal FILE:   expected JSON, written JSON: both parse, to equal values."""
import base64
import json
import math
import struct
import sys


def num(d):
    d = float(d)
    if math.isnan(d):
        return "n:nan"
    return "n:" + struct.pack(">d", d).hex()


def key_of(k, lower):
    name = k
    suffix = None
    if k.endswith(" b") or k.endswith(" f"):
        name, suffix = k[:-2], k[-1]
    if name != "" and all(c in "0123456789" for c in name):
        return float(int(name)), suffix
    return (name.lower() if lower else name), suffix


def table(v, lower):
    """The table json.loads(v) stands for, as a dict of canonical keys."""
    if isinstance(v, list):
        return {float(i): value(x, lower) for i, x in enumerate(v)}
    out = {}
    for k, x in v.items():
        key, suffix = key_of(k, lower)
        if suffix == "b":
            out[key] = base64.b64decode(x)
        elif suffix == "f":
            out[key] = ("f",)
        else:
            out[key] = value(x, lower)
    return out


def value(x, lower):
    if x is True:
        return 1.0
    if x is False or x is None:
        return 0.0
    if isinstance(x, (int, float)):
        return float(x)
    if isinstance(x, str):
        return x.encode("utf-8", "surrogatepass")
    return table(x, lower)


def canon(v):
    if isinstance(v, float):
        return num(v)
    if isinstance(v, bytes):
        return "s:" + v.hex()
    if isinstance(v, tuple):
        return "f"
    if isinstance(v, str):
        return "s:" + v.encode("utf-8").hex()
    items = sorted(canon(k) + "=" + canon(x) for k, x in v.items())
    return "{" + ",".join(items) + "}"


def main():
    for line in open(sys.argv[2]):
        fields = [bytes.fromhex(f) for f in line.split()]
        if sys.argv[1] == "equal":
            try:
                same = json.loads(fields[0].decode("utf-8")) == json.loads(fields[1].decode("utf-8"))
                print("same" if same else "differ")
            except ValueError as e:
                print("unparsable: %s" % e)
        elif sys.argv[1] == "same":
            original = table(json.loads(fields[0].decode("utf-8")), True)
            rewritten = table(json.loads(fields[1].decode("utf-8")), False)
            print("same" if canon(original) == canon(rewritten) else "differ")
        else:
            try:
                got = canon(table(json.loads(fields[1].decode("utf-8")), False))
            except ValueError as e:
                got = "unparsable: %s" % e
            print("same" if got == fields[0].decode() else "differ " + got)


main()
