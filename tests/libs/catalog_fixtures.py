#!/usr/bin/python3
"""Writes the catalog fixtures of the locale tests into a folder: IFF catalogs built with struct
as an independent writer, and text catalogs.

usage: catalog_fixtures.py FOLDER
       catalog_fixtures.py --iff FILE TEXT...   (an IFF catalog of the texts as ids 0, 1, ...)"""
import os
import struct
import sys


def chunk(cid, data):
    pad = b"\0" if len(data) % 2 else b""
    return cid + struct.pack(">I", len(data)) + data + pad


def strs(entries, end=True):
    body = b""
    for sid, text in entries:
        raw = text + b"\0"
        raw += b"\0" * (-len(raw) % 4)
        body += struct.pack(">iI", sid, len(text) + 1) + raw
    if end:
        body += struct.pack(">i", -1)
    return chunk(b"STRS", body)


def iff(chunks):
    body = b"CTLG" + b"".join(chunks)
    return b"FORM" + struct.pack(">I", len(body)) + body


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    if sys.argv[1] == "--iff":
        fver = chunk(b"FVER", b"$VER: test.catalog 1.0 (01.01.2026)\0")
        write(".", sys.argv[2], iff([fver, chunk(b"CSET", b"\0" * 32), strs([(i, t.encode("latin-1")) for i, t in enumerate(sys.argv[3:])])]))
        return
    folder = sys.argv[1]
    fver = chunk(b"FVER", b"$VER: test.catalog 1.0 (01.01.2026)\0")
    # Ids 5 and 7, no end entry, other chunks before STRS; ISO-8859-1 texts.
    write(folder, "ids.catalog", iff([fver, chunk(b"LANG", b"deutsch\0"), chunk(b"CSET", b"\0" * 32),
                                      strs([(5, "Grüße".encode("latin-1")), (7, "Straße & Café".encode("latin-1"))],
                                           end=False)]))
    # An end entry stops the list before a later entry; the first entry of an id counts.
    write(folder, "ended.catalog", iff([fver, strs([(0, b"first"), (1, b"one"), (0, b"again")]) +
                                        struct.pack(">iI", 2, 4) + b"two\0"]))
    # Every Latin-1 letter from 0xA0 up, for the conversion.
    write(folder, "latin1.catalog", iff([fver, strs([(0, bytes(range(0xA0, 0x100))), (1, b"plain")])]))
    # A length that runs far past the data.
    write(folder, "badlength.catalog", iff([fver, chunk(b"STRS", struct.pack(">iI", 3, 0x7FFFFFF0) + b"cut short")]) +
          b"\0" * 40)
    # No STRS chunk: not a catalog, and too short to be read as IFF it would be text.
    write(folder, "nostrs.catalog", iff([fver, chunk(b"LANG", b"x" * 100)]))
    # More than 100 bytes beginning with FORM but no CTLGFVER: an IFF file that is no catalog,
    # though its lines would make a text catalog.
    write(folder, "formnofver.catalog", b"FORM text line\n" + b"x" * 100 + b"\n")
    # 100 bytes beginning with FORM: a text catalog.
    write(folder, "form100.catalog", (b"FORM text line\n" + b"x" * 100)[:100])
    # Text catalogs.
    write(folder, "hello.catalog", b"Hello\n\n; a comment\nWorld\n")
    write(folder, "escapes.catalog",
          "\ufeffone \\\ntwo\n\\101\\102\n  lead\ttab\r\n\\n\\r\\t\\'\\\"\\;\\\\\nx\\qy\ntrail ; comment\nlast".encode("utf-8"))
    write(folder, "blank.catalog", b"  \t\r\n\n; only comments\n   ; more\n")
    write(folder, "utf8.catalog", "Grüße\nStraße & Café\n€ and ☃\n".encode("utf-8"))


if __name__ == "__main__":
    main()
