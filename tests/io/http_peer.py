"""Raw HTTP peers for the HTTP client tests, on a kernel-chosen port of 127.0.0.1.

capture DIR RESPONSE: for each connection, keeps what the client sent (the head, a body of the
announced length and whatever follows it within a short while) as DIR/reqN, then answers with the
bytes of the file RESPONSE and closes.
replay RESPONSE: answers every connection with the bytes of the file RESPONSE once the request's
head is in, ends its side and drains what the client still sends before closing.
endless: answers every connection with a status line and header lines that never end.
"""
import os
import socket
import sys


def listener():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(8)
    return s


def read_request(c):
    data = b""
    c.settimeout(5)
    while b"\r\n\r\n" not in data:
        d = c.recv(65536)
        if not d:
            return data
        data += d
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    c.settimeout(0.5)
    try:
        while length and len(body) < length + 2:
            d = c.recv(65536)
            if not d:
                break
            body += d
    except socket.timeout:
        pass
    return head + b"\r\n\r\n" + body


def capture(folder, response):
    s = listener()
    n = 0
    while True:
        c, _ = s.accept()
        request = read_request(c)
        tmp = os.path.join(folder, "req%d.tmp" % n)
        with open(tmp, "wb") as f:
            f.write(request)
        os.rename(tmp, os.path.join(folder, "req%d" % n))
        with open(response, "rb") as f:
            c.sendall(f.read())
        c.close()
        n += 1


def replay(response):
    with open(response, "rb") as f:
        answer = f.read()
    s = listener()
    while True:
        c, _ = s.accept()
        try:
            read_request(c)
            c.sendall(answer)
            c.shutdown(socket.SHUT_WR)
            c.settimeout(5)
            while c.recv(65536):
                pass
        except OSError:
            pass
        c.close()


def endless():
    s = listener()
    while True:
        c, _ = s.accept()
        try:
            c.sendall(b"HTTP/1.1 200 OK\r\n")
            line = b"X-Filler: " + b"a" * 100 + b"\r\n"
            for _ in range(10 ** 7):
                c.sendall(line)
        except OSError:
            pass
        c.close()


if __name__ == "__main__":
    if sys.argv[1] == "capture":
        capture(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "replay":
        replay(sys.argv[2])
    else:
        endless()
