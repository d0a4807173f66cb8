#!/usr/bin/env python3
"""A TLS server on 127.0.0.1 that sends files with a chosen body framing, cut where asked, and
ends each connection with or without the TLS close_notify alert.

Usage: tls_framing_server.py CERT KEY PORT DIR

GET /FRAMING/NAME[?cut=N][&encoding=gzip] sends DIR/NAME (its first N bytes when cut is given):
  length   Content-Length of the whole file
  chunked  chunked coding; a cut body lacks the last chunk
  close    neither: the body ends with the connection, closed without close_notify
  notify   neither: the body ends with the connection, closed after close_notify
encoding=gzip labels the body "Content-Encoding: gzip" (the file is sent as it is).
Connections are served one at a time until the process is stopped.
"""
import os
import socket
import ssl
import sys
import urllib.parse

CHUNK = 1000


def read_head(conn):
    head = b""
    while b"\r\n\r\n" not in head:
        data = conn.recv(4096)
        if not data:
            return None
        head += data
        if len(head) > 65536:
            return None
    return head.split(b"\r\n", 1)[0].decode("latin-1")


def respond(conn, directory, request_line):
    parts = request_line.split(" ")
    url = urllib.parse.urlsplit(parts[1] if len(parts) > 1 else "/")
    query = urllib.parse.parse_qs(url.query)
    _, framing, name = (url.path.split("/", 2) + ["", ""])[:3]
    path = os.path.join(directory, os.path.basename(name))
    if framing not in ("length", "chunked", "close", "notify") or not os.path.isfile(path):
        conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        return True
    with open(path, "rb") as f:
        whole = f.read()
    body = whole[: int(query["cut"][0])] if "cut" in query else whole
    head = "HTTP/1.1 200 OK\r\nConnection: close\r\n"
    if "gzip" in query.get("encoding", []):
        head += "Content-Encoding: gzip\r\n"
    if framing == "length":
        head += "Content-Length: %d\r\n" % len(whole)
    elif framing == "chunked":
        head += "Transfer-Encoding: chunked\r\n"
    conn.sendall(head.encode() + b"\r\n")
    if framing == "chunked":
        for i in range(0, len(body), CHUNK):
            piece = body[i : i + CHUNK]
            conn.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n")
        if len(body) == len(whole):
            conn.sendall(b"0\r\n\r\n")
    else:
        conn.sendall(body)
    return framing == "notify"


def main():
    cert, key, port, directory = sys.argv[1:5]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = socket.create_server(("127.0.0.1", int(port)))
    while True:
        raw, _ = listener.accept()
        raw.settimeout(10)
        try:
            conn = context.wrap_socket(raw, server_side=True)
        except (OSError, ssl.SSLError):
            raw.close()
            continue
        try:
            line = read_head(conn)
            if line is not None and respond(conn, directory, line):
                # Sends close_notify, then waits for the client's (or its close).
                conn.unwrap()
        except (OSError, ssl.SSLError):
            pass
        finally:
            # Closing the descriptor without unwrap() sends no close_notify.
            conn.close()


if __name__ == "__main__":
    main()
