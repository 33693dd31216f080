"""Method calls obj.get() through the class, 10^7 rounds."""


class Thing:
    def __init__(self):
        self.v = 1

    def get(self):
        return self.v


def main():
    obj = Thing()
    s = 0
    for i in range(1, 10000001):
        s = s + obj.get()
    return s
