"""Ignoring case as Python does it: lower() and find."""
import pathlib, sys
sys.path.insert(0, str(pathlib.Path(__file__).parent / "data"))
from str_text import TEXT


def main():
    return TEXT.lower().find("zebra")
