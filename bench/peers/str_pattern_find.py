"""re.finditer over 1 MB of the text: the number of words."""
import pathlib, re, sys
sys.path.insert(0, str(pathlib.Path(__file__).parent / "data"))
from str_text import TEXT1M

WORD = re.compile(r"[^\W\d_]+")


def main():
    n = 0
    for _ in WORD.finditer(TEXT1M):
        n += 1
    return n
