#!/usr/bin/python3
"""A man in the middle for the database tests: relays MariaDB connections to a server, with
its own TLS towards the client.

    tls_relay.py --upstream HOST:PORT --cert PEM --key PEM

--cert holds the certificate and the chain sent with it.

Listens on 127.0.0.1 (port chosen by the kernel) and prints that port on one line of standard
output once it accepts connections. For each connection it passes the server's greeting and
the client's first packet on unchanged; when the client asks for TLS there, it speaks TLS with
the server (checking nothing) and with the client under --cert, then relays what each side
sends. So the client meets the server it asked for behind a certificate that is not the
server's. It runs until its standard input reaches end-of-file (the test that started it has
ended), or it is terminated.
"""

import argparse
import select
import socket
import ssl
import sys
import threading

CLIENT_SSL = 0x800
IDLE_SECONDS = 120  # a connection nobody uses any more is given up


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def read_packet(sock):
    header = read_exact(sock, 4)
    length = int.from_bytes(header[:3], "little")
    return header + read_exact(sock, length)


def send_all(sock, data):
    sock.setblocking(True)
    try:
        sock.sendall(data)
    finally:
        sock.setblocking(False)


def pump(a, b):
    # Non-blocking reads: a TLS record that carries no data (a session ticket) must not hold
    # the relay in one side's read while the other side waits to be passed on.
    for s in (a, b):
        s.setblocking(False)
    peers = {a: b, b: a}
    while True:
        ready, _, _ = select.select([a, b], [], [], IDLE_SECONDS)
        if not ready:
            return
        for s in ready:
            while True:
                try:
                    data = s.recv(65536)
                except (ssl.SSLWantReadError, BlockingIOError):
                    break
                if not data:
                    return
                send_all(peers[s], data)


def serve(client, upstream, server_ctx, client_ctx):
    try:
        with client, socket.create_connection(upstream, timeout=30) as up:
            up.settimeout(None)
            client.sendall(read_packet(up))
            first = read_packet(client)
            up.sendall(first)
            capabilities = int.from_bytes(first[4:8], "little") if len(first) >= 8 else 0
            if not capabilities & CLIENT_SSL:
                pump(client, up)
                return
            with client_ctx.wrap_socket(up) as up_tls:
                with server_ctx.wrap_socket(client, server_side=True) as client_tls:
                    pump(client_tls, up_tls)
    except (OSError, ConnectionError, ssl.SSLError) as e:
        # Either side went away, or the client refused the certificate.
        print("connection ended:", repr(e), file=sys.stderr, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--upstream", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    host, port = args.upstream.rsplit(":", 1)
    upstream = (host, int(port))

    server_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server_ctx.load_cert_chain(args.cert, args.key)
    client_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    client_ctx.check_hostname = False
    client_ctx.verify_mode = ssl.CERT_NONE

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)

    def accept():
        while True:
            client, _ = listener.accept()
            threading.Thread(
                target=serve, args=(client, upstream, server_ctx, client_ctx), daemon=True
            ).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.buffer.read()  # until the test is gone


if __name__ == "__main__":
    main()
