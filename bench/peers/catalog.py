"""The peer of bench/locale_lib.cpp: the 5,000 strings of its catalog looked up one after the
other through Python's gettext (GNUTranslations over a .mo file written here). Prints the best
time of one pass over all strings in microseconds."""
import gettext
import io
import struct
import time

N = 5000


def mo(pairs):
    """A GNU .mo file of the pairs, keys sorted as msgfmt writes them."""
    pairs = sorted(pairs)
    ids = b"".join(k + b"\0" for k, _ in pairs)
    strs = b"".join(v + b"\0" for _, v in pairs)
    keystart = 7 * 4 + 16 * len(pairs)
    valuestart = keystart + len(ids)
    koffsets, voffsets, o = [], [], 0
    for k, _ in pairs:
        koffsets += [len(k), keystart + o]
        o += len(k) + 1
    o = 0
    for _, v in pairs:
        voffsets += [len(v), valuestart + o]
        o += len(v) + 1
    header = struct.pack("Iiiiiii", 0x950412DE, 0, len(pairs), 7 * 4, 7 * 4 + len(pairs) * 8, 0, 0)
    return header + struct.pack("%di" % len(koffsets), *koffsets) + struct.pack("%di" % len(voffsets), *voffsets) + ids + strs


def main():
    keys = ["message %d" % i for i in range(N)]
    data = mo([(k.encode(), ("string number %d of the catalog" % i).encode()) for i, k in enumerate(keys)])
    t = gettext.GNUTranslations(io.BytesIO(data))
    lookup = t.gettext
    best = None
    for _ in range(200):
        start = time.perf_counter()
        for k in keys:
            lookup(k)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    assert lookup(keys[7]) == "string number 7 of the catalog"
    return best * 1e6


if __name__ == "__main__":
    print("%.1f" % main())
