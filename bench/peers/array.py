"""Fills an array of 10^6 numbers, then sums it."""


def main():
    t = []
    for i in range(1, 1000001):
        t.append(i)
    s = 0
    for i in range(0, 1000000):
        s = s + t[i]
    return s
