#!/usr/bin/env python3
"""The updater tests' peer on 127.0.0.1: an HTTPS server with a certificate
authority made by openssl at start, a second HTTPS server whose certificate
comes from an authority the client does not trust, and a plain HTTP proxy
that tunnels CONNECT requests to 127.0.0.1, and a mute port that accepts
connections and never sends a byte (not even a TLS handshake).

Usage: https_server.py DIR

Everything lives in DIR. The server prints one line of JSON with its ports
and the trusted authority's file, then serves until it is terminated.

What a path answers is read from DIR/routes.json at every request: an
object mapping paths to route objects with these keys (all optional):
  status   the status code (200)
  body     the body text, or
  file     the body, a file under DIR/www
  type     the Content-Type ("application/octet-stream")
  length   false: no Content-Length, the body goes chunked
  chunk    bytes per write (65536)
  pause    seconds between writes
  delay    seconds before the answer
  silent   true: read the request, then never answer
  stall_after  send the head and this many bytes of the body (by chunk and
           pause), then nothing more, holding the connection until the
           client closes it
  location a Location header (for redirects)
  length_header  the Content-Length text to send instead of the real one
A path without a route serves DIR/www/<path> when that file exists, else
404. Each request is appended to DIR/requests.log as a JSON line before it
is answered.
"""

import http.server
import json
import os
import select
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time

ROOT = sys.argv[1]
LOG_LOCK = threading.Lock()


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, cwd=ROOT, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_authority(name):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", name + "-ca.key", "-out", name + "-ca.pem", "-days", "2", "-subj", "/CN=" + name + " test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")


def make_server_certificate(authority, name):
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(ROOT, name + ".ext"), "w") as f:
        # Only the address: a request to "localhost" must fail the host-name check.
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", name + ".csr", "-CA", authority + "-ca.pem", "-CAkey", authority + "-ca.key",
            "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext")


def log(entry):
    with LOG_LOCK:
        with open(os.path.join(ROOT, "requests.log"), "a") as f:
            f.write(json.dumps(entry) + "\n")


def routes():
    try:
        with open(os.path.join(ROOT, "routes.json")) as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        log({"method": "GET", "path": self.path, "accept": self.headers.get("Accept"),
             "user_agent": self.headers.get("User-Agent"), "port": self.server.server_address[1]})
        route = routes().get(self.path)
        if route is None:
            path = os.path.join(ROOT, "www", self.path.lstrip("/"))
            route = {"file": self.path.lstrip("/")} if os.path.isfile(path) else {"status": 404, "body": "not found"}
        if route.get("delay"):
            time.sleep(route["delay"])
        if route.get("silent"):
            self.wait_for_close()
            return
        if "file" in route:
            with open(os.path.join(ROOT, "www", route["file"]), "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode()
        status = route.get("status", 200)
        self.send_response(status)
        self.send_header("Content-Type", route.get("type", "application/octet-stream"))
        if route.get("location"):
            self.send_header("Location", route["location"])
        chunked = route.get("length") is False
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif status not in (204, 304):
            self.send_header("Content-Length", route.get("length_header", str(len(body))))
            # A length that is not the body's: the connection ends after the body.
            if "length_header" in route:
                self.close_connection = True
        self.end_headers()
        if status in (204, 304):
            return
        step = route.get("chunk", 65536)
        pause = route.get("pause", 0)
        stall_after = route.get("stall_after")
        sent = body if stall_after is None else body[:stall_after]
        try:
            for start in range(0, len(sent), step):
                part = sent[start:start + step]
                if chunked:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                else:
                    self.wfile.write(part)
                self.wfile.flush()
                if pause:
                    time.sleep(pause)
            if stall_after is not None:
                self.wait_for_close()
                return
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    def wait_for_close(self):
        self.close_connection = True
        try:
            while True:
                ready, _, _ = select.select([self.connection], [], [], 1.0)
                if ready and not self.connection.recv(1):
                    return
        except (OSError, ssl.SSLError):
            return


class HttpsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, context):
        self.context = context
        super().__init__(("127.0.0.1", 0), Handler)

    def handle_error(self, request, client_address):
        pass  # refused handshakes are what some tests are about

    def get_request(self):
        sock, address = super().get_request()
        # The handshake happens in the handler's thread, not in the accept loop.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address


class Proxy(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_CONNECT(self):
        host, _, port = self.path.rpartition(":")
        log({"method": "CONNECT", "path": self.path})
        if host != "127.0.0.1":
            self.send_error(403)
            return
        upstream = socket.create_connection((host, int(port)))
        self.send_response(200, "Connection Established")
        self.end_headers()
        self.close_connection = True
        ends = [self.connection, upstream]
        try:
            while True:
                ready, _, _ = select.select(ends, [], [], 30)
                if not ready:
                    return
                for end in ready:
                    data = end.recv(65536)
                    if not data:
                        return
                    (upstream if end is self.connection else self.connection).sendall(data)
        except OSError:
            return
        finally:
            upstream.close()


class Mute(socketserver.BaseRequestHandler):
    def handle(self):
        # Reads whatever comes and answers nothing, until the client leaves.
        try:
            while self.request.recv(65536):
                pass
        except OSError:
            return


def context_for(name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(ROOT, name + ".pem"), os.path.join(ROOT, name + ".key"))
    return context


def main():
    os.makedirs(os.path.join(ROOT, "www"), exist_ok=True)
    make_authority("trusted")
    make_authority("other")
    make_server_certificate("trusted", "server")
    make_server_certificate("other", "untrusted")
    servers = [HttpsServer(context_for("server")), HttpsServer(context_for("untrusted")),
               socketserver.ThreadingTCPServer(("127.0.0.1", 0), Proxy),
               socketserver.ThreadingTCPServer(("127.0.0.1", 0), Mute)]
    servers[2].daemon_threads = True
    servers[3].daemon_threads = True
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print(json.dumps({"https": servers[0].server_address[1], "untrusted": servers[1].server_address[1],
                      "proxy": servers[2].server_address[1], "mute": servers[3].server_address[1],
                      "ca": os.path.join(ROOT, "trusted-ca.pem")}),
          flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
