"""Field updates p.x = p.x + p.y, 10^7 rounds."""


class Point:
    pass


def main():
    p = Point()
    p.x = 0
    p.y = 1
    for i in range(1, 10000001):
        p.x = p.x + p.y
    return p.x
