"""10^6 send/yield pairs with a generator: each send hands it a number and it yields back that
number plus one."""


def pong():
    v = yield
    while True:
        v = yield v + 1


def main():
    co = pong()
    next(co)
    send = co.send
    v = 0
    for _ in range(1000000):
        v = send(v)
    return v
