"""re.subn over 1 MB of the text: every word ending in "um" loses it to "UM"; the count."""
import pathlib, re, sys
sys.path.insert(0, str(pathlib.Path(__file__).parent / "data"))
from str_text import TEXT1M

WORD_UM = re.compile(r"([^\W\d_]+)um")


def main():
    return WORD_UM.subn(r"\1UM", TEXT1M)[1]
