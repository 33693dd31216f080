#!/usr/bin/python3
# A scripted FTP server for the FTP client tests: listens on a kernel-chosen port of 127.0.0.1 (the
# test finds it through /proc) and answers one control connection after another as a JSON script
# (argv[1]) says:
#   greeting    lines sent on connecting ("close" among them drops the connection there)
#   replies     command word -> the lines of its reply ("{p1}", "{p2}" in a pasv reply are the
#               two bytes of the data port, "{h}" the address text "127,0,0,1")
#   finish      the lines sent once the data has moved (after a retr or a stor)
#   data        hex bytes sent on the data connection for a retr
#   log         a file that gets every command line received, one a line, and "stored <hex>"
#   quit        "silent" never answers quit (the default) or the lines to send
# The data connection is accepted on 127.0.0.1 whatever the pasv reply says.
import json
import socket
import sys
import threading

script = json.loads(sys.argv[1])
log_path = script.get('log')
log_lock = threading.Lock()


def log(text):
    if log_path:
        with log_lock, open(log_path, 'a') as f:
            f.write(text + '\n')


def send_lines(conn, lines):
    for line in lines:
        if line == 'close':
            return False
        conn.sendall(line.encode('latin-1') + b'\r\n')
    return True


def serve(conn):
    rfile = conn.makefile('rb')
    if not send_lines(conn, script.get('greeting', ['220 ready'])):
        # Read what the client sends first: closing with it unread would reset the connection,
        # and the client would see a reset or an end depending on timing.
        rfile.readline()
        return
    data_srv = None
    data_conn = []
    accepted = threading.Event()

    def accept():
        c, _ = data_srv.accept()
        data_conn.append(c)
        accepted.set()

    while True:
        raw = rfile.readline()
        if not raw:
            return
        line = raw.decode('latin-1').rstrip('\r\n')
        log(line)
        word = line.split(' ', 1)[0]
        if word == 'pasv':
            data_srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            data_srv.bind(('127.0.0.1', 0))
            data_srv.listen(1)
            port = data_srv.getsockname()[1]
            threading.Thread(target=accept, daemon=True).start()
            reply = [r.format(p1=port >> 8, p2=port & 255, h='127,0,0,1')
                     for r in script['replies'].get('pasv', ['227 Entering Passive Mode ({h},{p1},{p2})'])]
            if not send_lines(conn, reply):
                return
            continue
        if word == 'quit':
            q = script.get('quit', 'silent')
            if q != 'silent':
                send_lines(conn, q)
            continue
        reply = script['replies'].get(word, ['200 ok'])
        if not send_lines(conn, reply):
            return
        if word in ('retr', 'stor') and reply and reply[-1][:1] in '12':
            if not accepted.wait(10):
                return
            d = data_conn[0]
            if word == 'retr':
                d.sendall(bytes.fromhex(script.get('data', '')))
                d.close()
            else:
                got = b''
                while True:
                    chunk = d.recv(65536)
                    if not chunk:
                        break
                    got += chunk
                d.close()
                log('stored ' + got.hex())
            if not send_lines(conn, script.get('finish', [])):
                return


srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(('127.0.0.1', 0))
srv.listen(4)
while True:
    conn, _ = srv.accept()
    try:
        serve(conn)
    except OSError:
        pass
    conn.close()
