"""eval of the same 40-token expression, 100000 times; the sum of the values."""
EXPR = "(1 + 2) * 3 - 4 / 5 + 6 * (7 - 8) + 9 ** 2 - 10 // 3 + 11 % 4 + 12 * 13 - 14"


def main():
    total = 0
    for _ in range(100000):
        total += eval(EXPR)
    return total
