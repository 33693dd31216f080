"""Arithmetic with constant operands, 10^7 rounds: x = x * 0.5 + i - 1.5"""


def main():
    x = 0.0
    for i in range(1, 10000001):
        x = x * 0.5 + i - 1.5
    return x
