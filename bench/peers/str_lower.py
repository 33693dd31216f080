"""str.lower of the 10 MB text."""
import pathlib, sys
sys.path.insert(0, str(pathlib.Path(__file__).parent / "data"))
from str_text import TEXT


def main():
    return len(TEXT.lower())
