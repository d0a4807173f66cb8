#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal as an operator's shell would, and replays what it wrote
through a small terminal model.

  pty_run.py [options] -- COMMAND [ARGS...]

  --cols N           the terminal's width (default 80)
  --stderr FILE      standard error to FILE instead of the terminal
  --stdout FILE      standard output to FILE instead of the terminal
  --raw FILE         every byte the command wrote to the terminal
  --signal SIG       send SIG (INT, TERM) to the command once --when holds
  --when FILE        ... once FILE exists and is not empty
  --timeout SECONDS  kill the command after this long (default 120)

The command gets the terminal as its controlling terminal and its standard input. Afterwards
one line per finding goes to standard output:

  status: TEXT     each status line drawn (carriage return, text, erase to end of line), colour
                   codes removed
  problem: TEXT    a log line or error report that did not start at column 0 of an empty line,
                   a status line that does not fit the terminal with a column to spare, an
                   escape sequence other than colour and erase-to-end-of-line, a control byte
  final: TEXT      what the line under the cursor holds at the end (empty: nothing left behind)
  colour: yes|no   whether any colour code was written
  exit: N          the command's exit status (128+N when a signal ended it)
"""
import argparse
import fcntl
import os
import pty
import re
import select
import signal
import struct
import sys
import termios
import time
import unicodedata

# Where a log line or an error report begins (its tag may be wrapped in a colour code).
LINE_STARTS = re.compile(rb"(?:\x1b\[\d+m)?(?:Info  |Warn  |Debug )(?:\x1b\[0m)?\||Error: ")
ESCAPE = re.compile(rb"\x1b\[([0-9;]*)([A-Za-z])")
STATUS = re.compile(rb"\r([^\r\n]*?)\x1b\[K")


def char_width(ch):
    if unicodedata.combining(ch):
        return 0
    return 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1


def replay(data, cols):
    findings = []
    line = []  # characters of the line under the cursor, one per column
    col = 0
    colour = False
    i = 0
    checked_until = 0  # a line start already looked at (its tag may follow a colour code)
    while i < len(data):
        start = LINE_STARTS.match(data, i) if i >= checked_until else None
        if start:
            checked_until = start.end()
        if start and (col != 0 or any(c != " " for c in line)):
            end = data.find(b"\n", i)
            text = data[i:end if end >= 0 else len(data)].decode("utf-8", "replace")
            findings.append("problem: at column %d on [%s]: %s" % (col, "".join(line), text))
        b = data[i]
        if b == 0x1B:
            m = ESCAPE.match(data, i)
            if m is None:
                findings.append("problem: bare escape at byte %d" % i)
                i += 1
                continue
            params, final = m.group(1), m.group(2)
            if final == b"m":
                colour = colour or params not in (b"", b"0")
            elif final == b"K" and params in (b"", b"0"):
                del line[col:]
            else:
                findings.append("problem: escape sequence %r" % m.group(0))
            i = m.end()
            continue
        if b == 0x0D:
            # A status line: carriage return, text, erase to end of line.
            m = STATUS.match(data, i)
            if m and m.group(1):
                text = ESCAPE.sub(b"", m.group(1)).decode("utf-8", "replace")
                findings.append("status: " + text)
                if sum(char_width(c) for c in text) >= cols:
                    findings.append("problem: status line as wide as the terminal: " + text)
            col = 0
            i += 1
            continue
        if b == 0x0A:
            line = []
            i += 1
            continue
        if b < 0x20 or b == 0x7F:
            findings.append("problem: control byte %#x" % b)
            i += 1
            continue
        n = 1 if b < 0x80 else 2 if b < 0xE0 else 3 if b < 0xF0 else 4
        ch = data[i:i + n].decode("utf-8", "replace")
        w = char_width(ch[0])
        if col + w > cols:  # the terminal wraps onto a new line
            line, col = [], 0
        while len(line) < col:
            line.append(" ")
        line[col:col + max(w, 1)] = [ch] + [""] * (w - 1)
        col += w
        i += n
    findings.append("final: " + "".join(line).rstrip())
    findings.append("colour: " + ("yes" if colour else "no"))
    return findings


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cols", type=int, default=80)
    ap.add_argument("--stderr")
    ap.add_argument("--stdout")
    ap.add_argument("--raw")
    ap.add_argument("--signal")
    ap.add_argument("--when")
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("command", nargs="+")
    args = ap.parse_args()

    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, args.cols, 0, 0))
    pid = os.fork()
    if pid == 0:
        try:
            os.close(master)
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            out = os.open(args.stdout, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644) \
                if args.stdout else slave
            err = os.open(args.stderr, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644) \
                if args.stderr else slave
            os.dup2(slave, 0)
            os.dup2(out, 1)
            os.dup2(err, 2)
            os.execvp(args.command[0], args.command)
        finally:
            os._exit(127)
    os.close(slave)

    data = bytearray()
    deadline = time.monotonic() + args.timeout
    signalled = args.signal is None
    status = None
    while True:
        if not signalled and args.when and os.path.exists(args.when) and \
                os.path.getsize(args.when) > 0:
            os.kill(pid, getattr(signal, "SIG" + args.signal))
            signalled = True
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            sys.stderr.write("pty_run: timed out, killed %d\n" % pid)
            deadline = float("inf")
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: every writer has gone
                chunk = b""
            if chunk:
                data += chunk
                continue
        if status is None:
            done, st = os.waitpid(pid, os.WNOHANG)
            if done:
                status = st
        # The command has ended and nothing more is buffered.
        if status is not None and not ready:
            break
        if status is not None and ready and not chunk:
            break
    os.close(master)
    if args.raw:
        with open(args.raw, "wb") as f:
            f.write(data)
    for finding in replay(bytes(data), args.cols):
        print(finding)
    code = os.waitstatus_to_exitcode(status)
    print("exit: %d" % (code if code >= 0 else 128 - code))


if __name__ == "__main__":
    main()
