#!/usr/bin/env python3
"""A TLS server on 127.0.0.1 that sends files with a chosen body framing, cut where asked, in
TLS records and TCP segments of the request's choosing, and ends each connection with or
without the TLS close_notify alert, at once or after holding it open.

Usage: tls_framing_server.py CERT KEY PORT DIR

GET /FRAMING/NAME[?OPTION=VALUE&...] sends DIR/NAME:
  length   Content-Length of the whole file
  chunked  chunked coding in 1000-byte chunks; a cut body lacks the last chunk
  close    neither: the body ends with the connection, closed without close_notify
  notify   neither: the body ends with the connection, closed after close_notify
Options:
  cut=N          only the first N bytes of the file
  framecut=1     with cut: those bytes framed as the whole body (their length, a last chunk)
  encoding=gzip  labels the body "Content-Encoding: gzip" (the file is sent as it is)
  te=VALUE       the Transfer-Encoding of a chunked body (else "chunked")
  header=LINE    one more header line, as given (repeatable)
  pad=N          one more header line N bytes long
  headrecord=N   the head in TLS records of N bytes (else one record per 16 KiB)
  bodyrecord=N   the bytes after the head in records of N bytes
  chunkrecords=1 each chunk-size line, chunk, line end and the last chunk a record of its own
  onesegment=1   every record of the response in one send (else one send per record)
  delay=S        the bytes after the head sent S seconds after the head
  tear=1         with delay: the first record after the head torn by the delay, its first half
                 sent before it
  split=N,M,...  the bytes after the head in parts that end there, each in records of its own:
                 the first sent at once, the one after part K only once DIR/NAME.K exists for
                 release=NAME (waited for at most 30 s), which a test creates once the client
                 has shown what it made of the parts before
  hold=S         after the response, the connection is held open for S seconds (or until the
                 client closes it) with no "Connection: close"
  id=NAME        DIR/NAME.held-out is written when a hold has run its whole time, before the
                 connection is closed
Options may also follow the framing in the path, after semicolons, for a URL that has to end
with the file's name: /length;split=10;release=go/t.tar.gz.
Each connection is served on a thread of its own until the process is stopped.
"""
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse

CHUNK = 1000
MAX_RECORD = 16384


class Connection:
    """TLS over a raw socket through memory buffers: each write is one record, and the server
    decides how the encrypted bytes are split into sends."""

    def __init__(self, context, raw):
        self.raw = raw
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing, server_side=True)

    def flush(self):
        data = self.outgoing.read()
        if data:
            self.raw.sendall(data)

    def receive(self):
        data = self.raw.recv(65536)
        if not data:
            raise ConnectionError("the client closed the connection")
        self.incoming.write(data)

    def handshake(self):
        while True:
            try:
                self.tls.do_handshake()
                self.flush()
                return
            except ssl.SSLWantReadError:
                self.flush()
                self.receive()

    def read_head(self):
        head = b""
        while b"\r\n\r\n" not in head:
            try:
                head += self.tls.read(65536)
            except ssl.SSLWantReadError:
                self.receive()
            if len(head) > 65536:
                return None
        return head.split(b"\r\n", 1)[0].decode("latin-1")

    def records(self, pieces):
        """The encrypted bytes of one record per piece, kept apart."""
        sealed = []
        for piece in pieces:
            self.tls.write(piece)
            sealed.append(self.outgoing.read())
        return sealed

    def close_notify(self):
        try:
            self.tls.unwrap()
        except ssl.SSLWantReadError:
            pass
        self.flush()


def split(data, size):
    return [data[i : i + size] for i in range(0, len(data), size)]


def mark(directory, name, what):
    if name:
        with open(os.path.join(directory, os.path.basename(name) + "." + what), "w"):
            pass


def respond(conn, directory, request_line):
    parts = request_line.split(" ")
    url = urllib.parse.urlsplit(parts[1] if len(parts) > 1 else "/")
    query = urllib.parse.parse_qs(url.query)
    option = lambda name, default=None: query[name][0] if name in query else default
    _, framing, name = (url.path.split("/", 2) + ["", ""])[:3]
    framing, _, params = framing.partition(";")
    for key, values in urllib.parse.parse_qs(params.replace(";", "&")).items():
        query.setdefault(key, []).extend(values)
    path = os.path.join(directory, os.path.basename(name))
    if framing not in ("length", "chunked", "close", "notify") or not os.path.isfile(path):
        conn.tls.write(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        conn.flush()
        return
    with open(path, "rb") as f:
        whole = f.read()
    body = whole[: int(option("cut"))] if "cut" in query else whole
    if option("framecut"):
        whole = body
    hold = float(option("hold", "0"))
    head = "HTTP/1.1 200 OK\r\n"
    if not hold:
        head += "Connection: close\r\n"
    if "gzip" in query.get("encoding", []):
        head += "Content-Encoding: gzip\r\n"
    if framing == "length":
        head += "Content-Length: %d\r\n" % len(whole)
    elif framing == "chunked":
        head += "Transfer-Encoding: %s\r\n" % option("te", "chunked")
    for line in query.get("header", []):
        head += line + "\r\n"
    if "pad" in query:
        head += "X-Pad: " + "p" * (int(option("pad")) - len("X-Pad: ")) + "\r\n"
    head = (head + "\r\n").encode("latin-1")

    # The bytes after the head, as pieces that may each become a record.
    pieces = []
    if framing == "chunked":
        for i in range(0, len(body), CHUNK):
            piece = body[i : i + CHUNK]
            pieces += [b"%x\r\n" % len(piece), piece, b"\r\n"]
        if len(body) == len(whole):
            pieces.append(b"0\r\n\r\n")
    else:
        pieces.append(body)
    if "chunkrecords" not in query:
        pieces = [b"".join(pieces)]
    # Parts held back until released, before the last one.
    early = []
    if "split" in query:
        joined, start = b"".join(pieces), 0
        for end in map(int, option("split").split(",")):
            early.append(joined[start:end])
            start = end
        pieces = [joined[start:]]
    size = int(option("bodyrecord", MAX_RECORD))
    records = lambda parts: [r for piece in parts for r in split(piece, min(size, MAX_RECORD))]
    rest = records(pieces)

    head_records = conn.records(split(head, min(int(option("headrecord", MAX_RECORD)), MAX_RECORD)))
    delay = float(option("delay", "0"))
    early_sealed = [conn.records(records([part])) for part in early]
    sealed = conn.records(rest)
    if option("onesegment"):
        head_records = [b"".join(head_records)]
        sealed = [b"".join(sealed)]
    if delay and option("tear") and sealed:
        half = len(sealed[0]) // 2
        head_records.append(sealed[0][:half])
        sealed[0] = sealed[0][half:]
    if option("onesegment") and not delay:
        head_records, sealed = [b"".join(head_records + sealed)], []
    for segment in head_records:
        conn.raw.sendall(segment)
    for k, part in enumerate(early_sealed, 1):
        for segment in part:
            conn.raw.sendall(segment)
        released = os.path.join(directory, "%s.%d" % (os.path.basename(option("release", "")), k))
        for _ in range(3000):
            if os.path.exists(released):
                break
            time.sleep(0.01)
    time.sleep(delay)
    for segment in sealed:
        conn.raw.sendall(segment)
    if framing == "notify":
        conn.close_notify()
    if hold:
        # Held until the client closes it or the time is up, whichever comes first.
        conn.raw.settimeout(hold)
        try:
            while conn.raw.recv(65536):
                pass
        except socket.timeout:
            mark(directory, option("id"), "held-out")
        except OSError:
            pass


def serve(context, directory, raw):
    raw.settimeout(10)
    raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        conn = Connection(context, raw)
        conn.handshake()
        line = conn.read_head()
        if line is not None:
            respond(conn, directory, line)
    except (OSError, ssl.SSLError, ConnectionError):
        pass
    finally:
        # Closing the socket without close_notify() sends no alert.
        raw.close()


def main():
    cert, key, port, directory = sys.argv[1:5]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = socket.create_server(("127.0.0.1", int(port)))
    while True:
        raw, _ = listener.accept()
        threading.Thread(target=serve, args=(context, directory, raw), daemon=True).start()


if __name__ == "__main__":
    main()
