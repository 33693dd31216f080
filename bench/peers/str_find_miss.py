"""str.find of a word that the 10 MB text does not hold."""
import pathlib, sys
sys.path.insert(0, str(pathlib.Path(__file__).parent / "data"))
from str_text import TEXT


def main():
    return TEXT.find("Zebra")
