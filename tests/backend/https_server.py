#!/usr/bin/env python3
"""A small HTTPS server on 127.0.0.1 for network tests. Prints its port, then serves until
killed. Usage: https_server.py CERT KEY"""
import json
import ssl
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    connections = 0  # TLS connections accepted so far, told by /connections
    refused = 0  # TLS connections whose handshake failed, told by /refused
    connections_lock = threading.Lock()
    plain_port = 0  # the same handler without TLS, for redirects into the clear
    file_bytes = 0  # body bytes of /files/ answers sent so far, told by /stats
    hits = {}  # requests per path, told by /hits?path=P

    def setup(self):
        super().setup()
        with Handler.connections_lock:
            Handler.connections += 1

    def log_message(self, *args):
        pass

    def trickle(self, query):
        """/trickle?pieces=N&gap=S&stall=S: N pieces of 100 bytes, S seconds apart, after the
        headers and a silence of `stall` seconds."""
        pieces = int(query.get("pieces", "5"))
        gap = float(query.get("gap", "0.3"))
        stall = float(query.get("stall", "0"))
        piece = b"x" * 100
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(piece) * pieces))
        self.end_headers()
        self.wfile.flush()
        try:
            time.sleep(stall)
            for i in range(pieces):
                if i:
                    time.sleep(gap)
                self.wfile.write(piece)
                self.wfile.flush()
        except OSError:  # the client gave up
            self.close_connection = True

    bomb = None  # gzip of 512 MiB of zeros, made on first use
    bomb_lock = threading.Lock()

    @classmethod
    def gzip_bomb(cls):
        with cls.bomb_lock:
            if cls.bomb is None:
                packer = zlib.compressobj(9, zlib.DEFLATED, 31)  # 31: gzip framing
                chunk = bytes(1 << 20)
                cls.bomb = b"".join(packer.compress(chunk) for _ in range(512)) + packer.flush()
            return cls.bomb

    def serve_hostile(self, mode, body):
        """What a hostile update server sends in place of a file: "gzip-bomb" (a small gzip
        body that decodes to 512 MiB), "endless" (a body that never ends) or "trickle" (the
        real file, one byte every 2 seconds)."""
        try:
            if mode == "gzip-bomb":
                self.reply(200, self.gzip_bomb(), "application/json", {"Content-Encoding": "gzip"})
            elif mode == "endless":
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                chunk = b"e" * 65536
                while True:
                    self.wfile.write(chunk)
            elif mode == "trickle":
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                for at in range(len(body)):
                    self.wfile.write(body[at:at + 1])
                    self.wfile.flush()
                    time.sleep(2)
        except OSError:  # the client gave up
            self.close_connection = True

    def serve_file(self, relative):
        """A file of the served folder; one whose name starts with "slow-" is sent 8 KB at a
        time, 0.2 seconds apart. Beside a file, NAME.hostile holding a mode of serve_hostile
        makes the server send that instead."""
        try:
            with open(sys.argv[3] + relative + ".hostile") as f:
                mode = f.read().strip()
        except (OSError, IndexError):
            mode = None
        if mode:
            try:
                with open(sys.argv[3] + relative, "rb") as f:
                    body = f.read()
            except OSError:
                body = b""
            self.serve_hostile(mode, body)
            return
        try:
            with open(sys.argv[3] + relative, "rb") as f:
                body = f.read()
        except (OSError, IndexError):
            self.reply(404, b"no such file")
            return
        with Handler.connections_lock:
            Handler.file_bytes += len(body)
        if not relative.rsplit("/", 1)[-1].startswith("slow-"):
            self.reply(200, body, "application/octet-stream")
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            for at in range(0, len(body), 8192):
                self.wfile.write(body[at:at + 8192])
                self.wfile.flush()
                time.sleep(0.2)
        except OSError:
            self.close_connection = True

    def reply(self, status, body=b"", content_type="text/plain; charset=utf-8", headers=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path, _, query_text = self.path.partition("?")
        query = dict(part.split("=", 1) for part in query_text.split("&") if "=" in part)
        with Handler.connections_lock:
            Handler.hits[path] = Handler.hits.get(path, 0) + 1
        if path == "/ok":
            self.reply(200, b"hello")
        elif path == "/empty":
            self.reply(200)
        elif path == "/missing":
            self.reply(404, b"gone")
        elif path == "/not-modified":
            self.send_response(304)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/redirect":
            self.reply(302, b"", headers={"Location": "/ok"})
        elif path == "/downgrade":
            # To the plain-HTTP twin of this server, which answers like it.
            self.reply(302, b"", headers={"Location": "http://127.0.0.1:%d/ok" % Handler.plain_port})
        elif path == "/goto":
            # /goto?status=N&to=URL: a redirect of that status to that (escaped) address.
            target = urllib.parse.unquote(query.get("to", "/ok"))
            self.reply(int(query.get("status", "302")), b"", headers={"Location": target})
        elif path == "/set-cookie":
            self.reply(200, b"set", headers={"Set-Cookie": "quor=%s; Path=/" % query.get("value", "1")})
        elif path == "/hits":
            with Handler.connections_lock:
                self.reply(200, str(Handler.hits.get(query.get("path", ""), 0)).encode())
        elif path == "/slow":
            time.sleep(float(self.headers.get("X-Delay") or 3))
            self.reply(200, b"late")
        elif path == "/trickle":
            self.trickle(query)
        elif path == "/big":
            size = int(query.get("size", "0"))
            self.reply(200, bytes(i % 251 for i in range(size)), "application/octet-stream")
        elif path == "/connections":
            with Handler.connections_lock:
                self.reply(200, str(Handler.connections).encode())
        elif path == "/refused":
            with Handler.connections_lock:
                self.reply(200, str(Handler.refused).encode())
        elif path == "/binary":
            self.reply(200, bytes([0xff, 0xfe, 0x00, 0x80]), "application/octet-stream")
        elif path == "/echo":
            out = {
                "method": self.command,
                "body": body.decode("utf-8", "replace"),
                "headers": {k.lower(): v for k, v in self.headers.items()},
            }
            self.reply(200, json.dumps(out).encode(), "application/json")
        elif path == "/stats":
            with Handler.connections_lock:
                self.reply(200, str(Handler.file_bytes).encode())
        elif path.startswith("/files/"):
            self.serve_file(urllib.parse.unquote(path[len("/files"):]))
        else:
            self.reply(404, b"unknown")

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = handle_any


class TlsServer(ThreadingHTTPServer):
    def get_request(self):
        # The handshake is part of the accept: a client that trusts no certificate of ours ends it.
        try:
            return super().get_request()
        except OSError:
            with Handler.connections_lock:
                Handler.refused += 1
            raise


def main():
    plain = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    Handler.plain_port = plain.server_address[1]
    threading.Thread(target=plain.serve_forever, daemon=True).start()
    server = TlsServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
