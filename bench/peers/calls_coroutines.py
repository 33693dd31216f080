"""10^6 resume/yield pairs with a generator that yields a counter for ever."""


def counter():
    i = 0
    while True:
        yield i
        i += 1


def main():
    co = counter()
    resume = co.send
    v = resume(None)
    for _ in range(999999):
        v = resume(None)
    return v
