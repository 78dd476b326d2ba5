#!/usr/bin/env python3
"""A small stand-in for a Tovel server, on loopback only.

Two http origins (the server's and "another" one, for frames and foreign
links) and, when a certificate is given, the server's https origin. Pages
report what they see with POST /report; every report is one JSON line in
the report file, so a test reads results without looking at the screen.
Files to download: /attachment answers as a server's attachment does
("Content-Disposition: attachment; filename="report.pdf""), /files/NAME
with a type no browser shows, both with attachment_bytes(size) (size from
the query, default 150000). It writes its origins as JSON to --origins once
it listens, and ends when its parent closes its standard input or on
SIGTERM."""

import argparse
import http.server
import json
import os
import signal
import socketserver
import ssl
import sys
import threading
import urllib.parse

PAGES_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")


def attachment_bytes(size):
    """What the server's files hold: a PDF's first line, then a pattern
    that no shorter or shifted copy matches."""
    unit = bytes((i * 131 + 7) & 0xFF for i in range(4099))
    return (b"%PDF-1.4\n" + unit * (size // len(unit) + 1))[:size]


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "fake-tovel/1"

    def log_message(self, fmt, *args):  # quiet
        pass

    def _send(self, status, body, content_type="text/html; charset=utf-8", cookies=(), headers=()):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for cookie in cookies:
            self.send_header("Set-Cookie", cookie)
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            try:
                self.wfile.write(data)
            except (BrokenPipeError, ConnectionResetError):
                pass  # a download that its client gave up

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        # The main page logs the user in: a login cookie that lasts a day
        # and one that lasts as long as the browser runs.
        cookies = self.server.shared.login_cookies() if path == "/channels/me" else ()
        self.server.shared.log_request(self.server.name, self.command, self.path, self.headers.get("Cookie"), cookies)
        query = urllib.parse.parse_qs(self.path.split("?", 1)[1] if "?" in self.path else "")
        size = int(query.get("size", ["150000"])[0])
        if path == "/attachment":
            return self._send(200, attachment_bytes(size), "application/pdf",
                              headers=[("Content-Disposition", 'attachment; filename="report.pdf"')])
        if path.startswith("/files/"):
            return self._send(200, attachment_bytes(size), "application/x-tovel-e2e-data")
        name = {"/channels/me": self.server.shared.channels_page + ".html"}.get(path, path.lstrip("/") + ".html")
        file = os.path.join(PAGES_DIR, os.path.basename(name))
        if not os.path.isfile(file):
            return self._send(404, "not found", "text/plain")
        with open(file, encoding="utf-8") as f:
            text = f.read()
        for key, value in self.server.shared.origins.items():
            text = text.replace("{{" + key + "}}", value)
        self._send(200, text, cookies=cookies)

    do_HEAD = do_GET

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        if self.path != "/report":
            self.server.shared.log_request(self.server.name, self.command, self.path)
            return self._send(404, "not found", "text/plain")
        try:
            record = json.loads(body)
        except ValueError:
            return self._send(400, "bad json", "text/plain")
        record["origin"] = self.server.name
        self.server.shared.write_report(record)
        self.send_response(204)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()

    def do_OPTIONS(self):
        self.send_response(204)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Access-Control-Allow-Methods", "POST")
        self.send_header("Access-Control-Allow-Headers", "content-type")
        self.end_headers()


class Shared:
    def __init__(self, report, requests):
        self.report = report
        self.requests = requests
        self.lock = threading.Lock()
        self.origins = {}
        self.logins = 0

    def write_report(self, record):
        with self.lock, open(self.report, "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")

    def login_cookies(self):
        with self.lock:
            self.logins += 1
            n = self.logins
        return ("sid=login-%d; Max-Age=86400; Path=/; HttpOnly" % n, "tab=session-%d; Path=/; HttpOnly" % n)

    def log_request(self, name, method, path, cookie=None, set_cookies=()):
        """One line per request, with the Cookie header it came with (None
        without one) and the cookies the answer set."""
        with self.lock, open(self.requests, "a", encoding="utf-8") as f:
            f.write(json.dumps({"origin": name, "path": path, "method": method, "cookie": cookie,
                                "set_cookie": list(set_cookies)}) + "\n")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve(name, shared, context=None):
    server = Server(("127.0.0.1", 0), Handler)
    server.name = name
    server.shared = shared
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--report", required=True)
    parser.add_argument("--requests", required=True)
    parser.add_argument("--origins", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--channels-page", default="channels_me", help="the page served at /channels/me")
    args = parser.parse_args()
    shared = Shared(args.report, args.requests)
    shared.channels_page = args.channels_page
    servers = {"server": serve("server", shared), "other": serve("other", shared)}
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        servers["secure"] = serve("secure", shared, context)
    for name, server in servers.items():
        scheme = "https" if name == "secure" else "http"
        shared.origins[name] = "%s://127.0.0.1:%d" % (scheme, server.server_address[1])
    tmp = args.origins + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(shared.origins, f)
    os.replace(tmp, args.origins)
    print(json.dumps(shared.origins), flush=True)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    # Ends with the test that started it.
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
