"""An empty counting loop of 10^8 rounds."""


def main():
    for i in range(1, 100000001):
        pass
    return i
