"""The same five directives with Python's % operator, 100000 times; the length of the last text."""


def main():
    s = ""
    for i in range(1, 100001):
        s = "%d %5.2f %s %x %-8s|" % (i, 3.14159, "abc", 255, "left")
    return len(s)
