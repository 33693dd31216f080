"""A global counter, 10^7 rounds: count = count + 1"""

count = 0


def main():
    global count
    count = 0
    for i in range(1, 10000001):
        count = count + 1
    return count
