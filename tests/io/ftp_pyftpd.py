#!/usr/bin/python3
# A pyftpdlib server for the FTP client tests on a kernel-chosen port of 127.0.0.1 (the test finds
# it through /proc), serving FOLDER to anonymous and to the user "tester" with the password
# "p+ss$", writing every command line it receives (passwords included) to LOG.
#   --no-size    the server does not know the size command
#   --bytes-150  the reply that opens a retrieval is a 150 ending in "(N bytes)."
# Usage: ftp_pyftpd.py FOLDER LOG [--no-size] [--bytes-150]
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, proto_cmds
from pyftpdlib.servers import FTPServer

folder, log_path = sys.argv[1], sys.argv[2]
flags = sys.argv[3:]


class Handler(FTPHandler):
    if '--no-size' in flags:
        proto_cmds = {k: v for k, v in proto_cmds.items() if k != 'SIZE'}

    def pre_process_command(self, line, cmd, arg):
        with open(log_path, 'a') as f:
            f.write(line + '\n')
        return super().pre_process_command(line, cmd, arg)

    def ftp_RETR(self, file):
        self._retr_size = os.path.getsize(file) if os.path.isfile(file) else 0
        return super().ftp_RETR(file)

    def respond(self, resp, logfun=None):
        if '--bytes-150' in flags and resp[:4] in ('125 ', '150 '):
            resp = '150 Opening BINARY mode data connection (%d bytes).' % self._retr_size
        return super().respond(resp) if logfun is None else super().respond(resp, logfun)


authorizer = DummyAuthorizer()
authorizer.add_user('tester', 'p+ss$', folder, perm='elradfmwMT')
authorizer.add_anonymous(folder, perm='elradfmwMT')
Handler.authorizer = authorizer
server = FTPServer(('127.0.0.1', 0), Handler)
server.serve_forever()
