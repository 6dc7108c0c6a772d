#!/usr/bin/env python3
"""Serves one folder on 127.0.0.1 and writes the body of each POST /result to RESULT_FILE.

usage: page-server.py FOLDER RESULT_FILE PORT_FILE   (binds a free port and writes it to PORT_FILE)
"""
import http.server
import os
import sys

folder, result_file, port_file = sys.argv[1:4]


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=folder, **kwargs)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.path == "/result":
            with open(result_file + ".part", "wb") as out:
                out.write(body)
            os.replace(result_file + ".part", result_file)
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".part", "w") as out:
    out.write(str(server.server_address[1]))
os.replace(port_file + ".part", port_file)
server.serve_forever()
