"""An HTTP server for the transfer tests on a kernel-chosen port of 127.0.0.1, serving the files of
FOLDER and some paths of its own:

/redirect   302 to /big.bin with the body "moved away"
/chunked    the bytes of FOLDER/big.bin in chunks of 10000 bytes, no length
/upload     (POST) keeps the body as FOLDER/upload.body and answers "got N bytes"
/silent     the head of a 1000-byte body, then nothing for 30 s
/trickle    a 20-byte body, one byte every 50 ms
/drop       the head of a 100000-byte body, 5000 of its bytes, then the close
/reset      the head of a 100000-byte body, 5000 of its bytes, then a reset

Usage: transfer_peer.py FOLDER
"""
import http.server
import os
import socket
import struct
import sys
import time

folder = sys.argv[1]


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=folder, **kwargs)

    def log_message(self, *args):
        pass

    def head(self, length=None, status=200, extra=()):
        self.send_response(status)
        if length is not None:
            self.send_header("Content-Length", str(length))
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()

    def do_GET(self):
        self.close_connection = True
        path = self.path
        if path == "/redirect":
            body = b"moved away"
            self.head(len(body), 302, [("Location", "/big.bin")])
            self.wfile.write(body)
        elif path == "/chunked":
            self.head(None, 200, [("Transfer-Encoding", "chunked")])
            with open(os.path.join(folder, "big.bin"), "rb") as f:
                data = f.read()
            for at in range(0, len(data), 10000):
                piece = data[at:at + 10000]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        elif path == "/silent":
            self.head(1000)
            time.sleep(30)
        elif path == "/trickle":
            self.head(20)
            for i in range(20):
                self.wfile.write(bytes([65 + i]))
                self.wfile.flush()
                time.sleep(0.05)
        elif path in ("/drop", "/reset"):
            self.head(100000)
            self.wfile.write(b"x" * 5000)
            self.wfile.flush()
            time.sleep(0.2)
            if path == "/reset":
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
        else:
            super().do_GET()

    def do_POST(self):
        self.close_connection = True
        length = int(self.headers.get("Content-Length", "0"))
        body = b""
        while len(body) < length:
            piece = self.rfile.read(length - len(body))
            if not piece:
                break
            body += piece
        with open(os.path.join(folder, "upload.body"), "wb") as f:
            f.write(body)
        answer = b"got %d bytes" % len(body)
        self.head(len(answer))
        self.wfile.write(answer)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
server.serve_forever()
