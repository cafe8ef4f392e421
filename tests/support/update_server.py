#!/usr/bin/python3
"""HTTPS update source for the upgrade tests: serves a directory tree, with faults on demand.

Listens on 127.0.0.1 (port chosen by the kernel) and, once it accepts connections, prints one
JSON line on standard output: {"port": N, "http_port": M}. It runs until terminated or until
its standard input reaches end-of-file (the test that started it has ended).

Certificates come from a test CA made with the openssl command-line tool, once, in the
directory given by --certs (shared by concurrent runs: made in a private directory and renamed
into place). Certificates:
  good       issued by the test CA for 127.0.0.1 and localhost
  wronghost  issued by the test CA for wrong.invalid only
  wrongca    for 127.0.0.1, issued by another CA that nobody trusts

Faults are rules on request targets, query included (--rule PATH=ACTION, PATH exact or
ending in "*" for a prefix):
  status:N         answer with status N and a short body
  redirect:TARGET  302 to TARGET; "{https}" and "{http}" in it stand for this server's bases,
                   "{rest}" for what a prefix rule's "*" matched
  truncate         announce the whole file's length, send half of it and close
  hang             read the request, then never answer (the connection stays open)
  delay:MS         wait MS milliseconds, then answer as without the rule
  stall            announce the whole file's length, send half of it, then nothing more (the
                   connection stays open until the client goes away)
  drip:MS          send the file one byte every MS milliseconds
  endless          send the file without a length, then its last line again and again, until
                   the client goes away
--mode refused makes the server bind a port, close it and report it, so connecting is refused.
Every request's path is appended, one per line, to the --log file.
"""

import argparse
import http.server
import json
import os
import select
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time


def run_openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_ca(d, name):
    # Self-signed from a request with the extensions of a file alone: "req -x509" would add
    # the configuration's own basicConstraints as well, and OpenSSL 1.1 keeps both, which
    # makes the certificate unfit to issue anything.
    run_openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                "-subj", "/CN=kavri test " + name, cwd=d)
    with open(os.path.join(d, name + ".ext"), "w") as f:
        f.write("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                "subjectKeyIdentifier=hash\n")
    run_openssl("x509", "-req", "-in", name + ".csr", "-signkey", name + ".key",
                "-out", name + ".pem", "-days", "3650", "-extfile", name + ".ext", cwd=d)


def make_leaf(d, name, ca, san):
    run_openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name, cwd=d)
    with open(os.path.join(d, name + ".ext"), "w") as f:
        f.write("subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    run_openssl("x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                "-CAcreateserial", "-out", name + ".pem", "-days", "3650", "-extfile",
                name + ".ext", cwd=d)


def ensure_certs(certs):
    if os.path.exists(os.path.join(certs, "good.pem")):
        return
    parent = os.path.dirname(os.path.abspath(certs))
    os.makedirs(parent, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix=".certs-", dir=parent)
    try:
        make_ca(tmp, "ca")
        make_ca(tmp, "otherca")
        make_leaf(tmp, "good", "ca", "IP:127.0.0.1,DNS:localhost")
        make_leaf(tmp, "wronghost", "ca", "DNS:wrong.invalid")
        make_leaf(tmp, "wrongca", "otherca", "IP:127.0.0.1,DNS:localhost")
        os.chmod(tmp, 0o755)
        try:
            os.rename(tmp, certs)
        except OSError:
            # Another run was first; its certificates serve as well.
            if not os.path.exists(os.path.join(certs, "good.pem")):
                raise
    finally:
        if os.path.exists(tmp):
            shutil.rmtree(tmp, ignore_errors=True)


class Rules:
    def __init__(self, rule_texts):
        self.rules = []
        for rule in rule_texts:
            path, _, action = rule.partition("=")
            self.rules.append((path, action))

    def match(self, path):
        for pattern, action in self.rules:
            if pattern.endswith("*"):
                if path.startswith(pattern[:-1]):
                    return action, path[len(pattern) - 1:]
            elif path == pattern:
                return action, ""
        return None, ""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out as separate writes; without this, delayed ACKs stall each
    # response of a kept-alive connection.
    disable_nagle_algorithm = True
    server_version = "kvrtest-update/1"

    def log_message(self, fmt, *args):
        pass

    def record(self):
        # The request target as sent: the base class collapses a leading "//" in self.path.
        parts = self.requestline.split(" ")
        target = parts[1] if len(parts) >= 2 else self.path
        with self.server.log_lock:
            with open(self.server.log_path, "a") as f:
                f.write(target + "\n")

    def answer(self, status, body, headers=()):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def wait_for_close(self):
        # Until the client closes its end, or the server stops; nothing is sent meanwhile.
        while not self.server.stopping.is_set():
            ready, _, _ = select.select([self.connection], [], [], 0.2)
            if not ready:
                continue
            try:
                if not self.connection.recv(4096):
                    break
            except (OSError, ssl.SSLError):
                break
        self.close_connection = True

    def do_GET(self):
        if self.server.log_path:
            self.record()
        # Rules see the query too, so a redirect can name the same file under another URL.
        action, rest = self.server.rules.match(self.path)
        path = self.path.split("?", 1)[0]
        if action and action.startswith("status:"):
            code = int(action.split(":", 1)[1])
            self.answer(code, b"fault %d\n" % code)
            return
        if action and action.startswith("redirect:"):
            target = action.split(":", 1)[1]
            target = (target.replace("{https}", self.server.bases["https"])
                      .replace("{http}", self.server.bases["http"]).replace("{rest}", rest))
            self.answer(302, b"moved\n", [("Location", target)])
            return
        if action and action.startswith("delay:"):
            time.sleep(int(action.split(":", 1)[1]) / 1000)
            action = None
        if action == "hang":
            # Keep the connection open without a word until the client gives up.
            while not self.server.stopping.wait(3600):
                pass
            self.close_connection = True
            return
        file_path = os.path.normpath(os.path.join(self.server.root, path.lstrip("/")))
        if not file_path.startswith(self.server.root) or not os.path.isfile(file_path):
            self.answer(404, b"not found\n")
            return
        if action == "endless":
            with open(file_path, "rb") as f:
                content = f.read()
            line = content.rstrip(b"\n").rsplit(b"\n", 1)[-1] + b"\n"
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            block = line * max(1, (1 << 16) // len(line))
            try:
                self.wfile.write(content)
                while not self.server.stopping.is_set():
                    self.wfile.write(block)
            except OSError:
                pass
            return
        size = os.path.getsize(file_path)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        with open(file_path, "rb") as f:
            if action == "stall":
                self.wfile.write(f.read(size // 2))
                self.wfile.flush()
                self.wait_for_close()
                return
            if action and action.startswith("drip:"):
                pause = int(action.split(":", 1)[1]) / 1000
                try:
                    for byte in f.read():
                        time.sleep(pause)
                        self.wfile.write(bytes([byte]))
                        self.wfile.flush()
                except OSError:
                    self.close_connection = True
                return
            if action == "truncate":
                self.wfile.write(f.read(size // 2))
                self.wfile.flush()
                self.close_connection = True
                return
            try:
                shutil.copyfileobj(f, self.wfile, 1 << 20)
            except OSError:
                # The client stopped reading (a bound of its own): nothing to report.
                self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    context = None

    def finish_request(self, request, client_address):
        # The handshake runs in the connection's own thread, so a client that never completes
        # it does not hold up the others.
        if self.context is not None:
            try:
                request = self.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)


def make_server(args, context, shared):
    srv = Server(("127.0.0.1", 0), Handler)
    srv.context = context
    for k, v in shared.items():
        setattr(srv, k, v)
    return srv


def exit_with_parent():
    # The test holds the only write end of our standard input: end-of-file means it is gone.
    def watch():
        while os.read(0, 4096):
            pass
        os._exit(0)
    threading.Thread(target=watch, daemon=True).start()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", default=".")
    p.add_argument("--certs", required=True)
    p.add_argument("--cert", default="good", choices=["good", "wronghost", "wrongca"])
    p.add_argument("--mode", default="serve", choices=["serve", "refused"])
    p.add_argument("--rule", action="append", default=[])
    p.add_argument("--log", default="")
    a = p.parse_args()

    exit_with_parent()
    ensure_certs(a.certs)
    if a.mode == "refused":
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        print(json.dumps({"port": port, "http_port": port}), flush=True)
        while True:
            time.sleep(3600)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(a.certs, a.cert + ".pem"),
                            os.path.join(a.certs, a.cert + ".key"))
    shared = {
        "root": os.path.abspath(a.root),
        "rules": Rules(a.rule),
        "log_path": a.log,
        "log_lock": threading.Lock(),
        "stopping": threading.Event(),
        "bases": {},
    }
    https = make_server(a, context, shared)
    plain = make_server(a, None, shared)
    shared["bases"]["https"] = "https://127.0.0.1:%d" % https.server_address[1]
    shared["bases"]["http"] = "http://127.0.0.1:%d" % plain.server_address[1]
    for srv in (https, plain):
        srv.bases = shared["bases"]
        threading.Thread(target=srv.serve_forever, daemon=True).start()
    print(json.dumps({"port": https.server_address[1], "http_port": plain.server_address[1]}),
          flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
