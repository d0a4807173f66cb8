#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal as an operator's shell would, and replays what it wrote
through a small terminal model.

  pty_run.py [options] -- COMMAND [ARGS...]

  --cols N           the terminal's width (default 80)
  --stderr FILE      standard error to FILE instead of the terminal
  --stdout FILE      standard output to FILE instead of the terminal
  --raw FILE         every byte the command wrote to the terminal
  --signal SIGS      send SIGS (INT, TERM, or several: INT,TERM) to the command once --when
                     holds; several are sent while the command is stopped, so that all of them
                     are pending before it runs again, however loaded the machine is
  --when FILE        ... once FILE exists and is not empty
  --resize N         make the terminal N columns wide once --resize-when holds; the model
                     re-wraps what is on it as xterm-like terminals that reflow do (tmux, VTE)
  --resize-when FILE ... once FILE exists and is not empty
  --timeout SECONDS  kill the command after this long (default 120)

The command gets the terminal as its controlling terminal and its standard input. Afterwards
one line per finding goes to standard output:

  status: TEXT     each status line drawn (carriage return, text, erase to end of line), colour
                   codes removed
  problem: TEXT    a log line or error report that did not start at column 0 of an empty line,
                   a status line that does not fit the terminal with a column to spare, an
                   escape sequence other than colour and erase-to-end-of-line, a control byte
  final: TEXT      what the line under the cursor holds at the end (empty: nothing left behind)
  screen: TEXT     each line on the screen at the end (wrapped rows joined)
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


class Screen:
    """The rows written so far (every row kept, as a scrollback would), each a list of cells,
    with whether it continues the row before it after a wrap."""

    def __init__(self, cols):
        self.cols = cols
        self.rows = [[]]
        self.wrapped = [False]
        self.r = 0
        self.col = 0

    def row(self):
        return self.rows[self.r]

    def down(self, wrapped):
        self.r += 1
        if self.r == len(self.rows):
            self.rows.append([])
            self.wrapped.append(wrapped)

    def put(self, ch, w):
        if self.col + w > self.cols:  # the terminal wraps onto a new row
            self.down(True)
            self.col = 0
        line = self.row()
        while len(line) < self.col:
            line.append(" ")
        line[self.col:self.col + max(w, 1)] = [ch] + [""] * (w - 1)
        self.col += w

    def lines(self):
        """The logical lines: (first row, cells) for each."""
        out = []
        for i, row in enumerate(self.rows):
            if i == 0 or not self.wrapped[i]:
                out.append((i, []))
            cells = out[-1][1]
            cells.extend(row)
        return out

    def resize(self, cols):
        """Re-wraps every line at the new width; the cursor stays after the same cell."""
        rows, wrapped = [], []
        cursor = None
        for first, cells in self.lines():
            n = 1
            while first + n < len(self.rows) and self.wrapped[first + n]:
                n += 1
            offset = None
            if first <= self.r < first + n:
                offset = sum(len(self.rows[k]) for k in range(first, self.r)) + self.col
            start = len(rows)
            chunk = []
            for cell in cells:
                if cell == "":
                    chunk.append(cell)
                    continue
                w = 2 if char_width(cell[0]) == 2 else 1
                if len(chunk) + w > cols:
                    rows.append(chunk)
                    wrapped.append(len(rows) - 1 > start)
                    chunk = []
                chunk.append(cell)
            rows.append(chunk)
            wrapped.append(len(rows) - 1 > start)
            if offset is not None:
                if offset > 0 and offset % cols == 0 and offset >= len(cells):
                    cursor = (start + offset // cols - 1, cols)
                else:
                    cursor = (start + offset // cols, offset % cols)
        self.rows, self.wrapped, self.cols = rows, wrapped, cols
        self.r, self.col = cursor
        while self.r >= len(self.rows):
            self.rows.append([])
            self.wrapped.append(True)


def replay(data, cols, resize=None):
    """`resize`: (byte offset, new width), when the terminal was resized."""
    findings = []
    screen = Screen(cols)
    colour = False
    i = 0
    checked_until = 0  # a line start already looked at (its tag may follow a colour code)
    while i < len(data):
        if resize and i >= resize[0]:
            screen.resize(resize[1])
            resize = None
        start = LINE_STARTS.match(data, i) if i >= checked_until else None
        if start:
            checked_until = start.end()
        if start and (screen.col != 0 or any(c not in (" ", "") for c in screen.row())):
            end = data.find(b"\n", i)
            text = data[i:end if end >= 0 else len(data)].decode("utf-8", "replace")
            findings.append("problem: at column %d on [%s]: %s" %
                            (screen.col, "".join(screen.row()), text))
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
                del screen.row()[screen.col:]
            elif final == b"A" and params in (b"", b"1"):
                screen.r = max(screen.r - 1, 0)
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
                if sum(char_width(c) for c in text) >= screen.cols:
                    findings.append("problem: status line as wide as the terminal: " + text)
            screen.col = 0
            i += 1
            continue
        if b == 0x0A:
            screen.down(False)
            i += 1
            continue
        if b < 0x20 or b == 0x7F:
            findings.append("problem: control byte %#x" % b)
            i += 1
            continue
        n = 1 if b < 0x80 else 2 if b < 0xE0 else 3 if b < 0xF0 else 4
        ch = data[i:i + n].decode("utf-8", "replace")
        screen.put(ch, char_width(ch[0]))
        i += n
    if resize:
        screen.resize(resize[1])
    findings.append("final: " + "".join(screen.row()).rstrip())
    for _, cells in screen.lines():
        findings.append("screen: " + "".join(cells).rstrip())
    findings.append("colour: " + ("yes" if colour else "no"))
    return findings


def stopped_or_ended(pid):
    """Waits until the child `pid` has stopped (None) or ended (its wait status)."""
    _, st = os.waitpid(pid, os.WUNTRACED)
    return None if os.WIFSTOPPED(st) else st


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cols", type=int, default=80)
    ap.add_argument("--stderr")
    ap.add_argument("--stdout")
    ap.add_argument("--raw")
    ap.add_argument("--signal")
    ap.add_argument("--when")
    ap.add_argument("--resize", type=int)
    ap.add_argument("--resize-when")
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
    resized = None
    status = None
    while True:
        if not signalled and args.when and os.path.exists(args.when) and \
                os.path.getsize(args.when) > 0:
            names = args.signal.split(",")
            if len(names) > 1:
                os.kill(pid, signal.SIGSTOP)
                status = stopped_or_ended(pid)
            if status is None:
                for name in names:
                    os.kill(pid, getattr(signal, "SIG" + name))
                if len(names) > 1:
                    os.kill(pid, signal.SIGCONT)
            signalled = True
        if args.resize and resized is None and args.resize_when and \
                os.path.exists(args.resize_when) and os.path.getsize(args.resize_when) > 0:
            # What was written before the resize reached the terminal before it.
            while select.select([master], [], [], 0)[0]:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                data += chunk
            fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 24, args.resize, 0, 0))
            resized = (len(data), args.resize)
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
    for finding in replay(bytes(data), args.cols, resized):
        print(finding)
    code = os.waitstatus_to_exitcode(status)
    print("exit: %d" % (code if code >= 0 else 128 - code))


if __name__ == "__main__":
    main()
