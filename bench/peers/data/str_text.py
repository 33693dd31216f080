"""The text of the string benchmarks: the line of bench/str_bench.cpp repeated to 10 MB."""
LINE = ("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
        "incididunt \u2013 Gr\u00fc\u00dfe aus K\u00f6ln, na\u00efve caf\u00e9.\n")
_n = (10 << 20) // len(LINE.encode("utf-8"))
TEXT = LINE * _n
TEXT1M = LINE * ((1 << 20) // len(LINE.encode("utf-8")))
