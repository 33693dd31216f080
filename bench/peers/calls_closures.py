"""10^6 closures over one counter, each made and called once to bump it."""


def main():
    count = 0
    for _ in range(1000000):
        def bump():
            nonlocal count
            count += 1
        bump()
    return count
