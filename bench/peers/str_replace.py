"""str.replace of every "dolor" in the 10 MB text; the length of the result in characters."""
import pathlib, sys
sys.path.insert(0, str(pathlib.Path(__file__).parent / "data"))
from str_text import TEXT


def main():
    return len(TEXT.replace("dolor", "pain"))
