"""Fills a table under 10^6 string keys "k1" ... "k1000000"."""


def main():
    t = {}
    for i in range(1, 1000001):
        t["k" + str(i)] = i
    return t["k500000"]
