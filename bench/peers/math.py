"""Sin, Round, Shl and Rnd in a loop, 10^6 rounds:
s = s + Sin(i) + Round(i * 0.37) + Shl(i, 3) + Rnd(100)"""
import math
import random


def main():
    s = 0.0
    for i in range(1, 1000001):
        s += math.sin(i)
        s += round(i * 0.37)
        s += i << 3
        s += int(random.random() * 100)
    return s
