#!/usr/bin/python3
# A scripted TCP peer for the network tests: listens on a kernel-chosen port of 127.0.0.1 or ::1
# (the test finds the port through /proc) and plays its part on each connection in turn:
#   send HEX...  the segments, each its own write, a pause between them; then closes (or --hold)
#   silent       sends nothing and keeps the connection open
#   noread       never reads, keeps the connection open
#   reset N      reads N bytes, then drops the connection with a reset
#   later MS HEX sends the bytes after MS milliseconds, then closes
import socket
import struct
import sys
import time

family = socket.AF_INET6 if sys.argv[1] == '6' else socket.AF_INET
host = '::1' if family == socket.AF_INET6 else '127.0.0.1'
part = sys.argv[2]
args = sys.argv[3:]

srv = socket.socket(family, socket.SOCK_STREAM)
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
if family == socket.AF_INET6:
    srv.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
if part == 'noread':
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
srv.bind((host, 0))
srv.listen(4)


def hold():
    # Until the test stops the peer.
    time.sleep(120)


def serve(conn):
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    if part == 'send':
        keep = '--hold' in args
        for seg in [a for a in args if a != '--hold']:
            conn.sendall(bytes.fromhex(seg))
            time.sleep(0.05)
        if keep:
            hold()
    elif part in ('silent', 'noread'):
        hold()
    elif part == 'reset':
        want = int(args[0])
        got = 0
        while got < want:
            d = conn.recv(want - got)
            if not d:
                break
            got += len(d)
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
    elif part == 'later':
        time.sleep(int(args[0]) / 1000.0)
        conn.sendall(bytes.fromhex(args[1]))
    conn.close()


# One connection after the other, each served the same way, until the test stops the peer.
while True:
    serve(srv.accept()[0])
