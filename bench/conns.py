#!/usr/bin/env python3
"""Holds many keep-alive connections open against one HTTP server.

Opens COUNT connections to HOST:PORT (a bounded number connecting at once),
sends one GET of PATH on each, reads each whole answer, and keeps every
connection open. Then prints one line to standard output,
    "open=N answered=N failed=N seconds=S"
and holds the connections until its standard input closes (or HOLD seconds
pass), so the caller can measure the server meanwhile; then prints
    "still_open=N"
the number the server had not closed by then.

usage: conns.py HOST PORT PATH COUNT [--batch 500] [--timeout 60] [--hold 120]
"""
import argparse
import errno
import selectors
import socket
import sys
import time

from loadkit import raise_fd_limit


class Conn:
    __slots__ = ("sock", "out", "buf", "need", "answered")

    def __init__(self, sock, request):
        self.sock = sock
        self.out = request
        self.buf = b""
        self.need = None  # total bytes of the answer, once its head is read
        self.answered = False

    def feed(self, data):
        """Adds received bytes; True once the whole answer is in."""
        self.buf += data
        if self.need is None:
            end = self.buf.find(b"\r\n\r\n")
            if end < 0:
                if len(self.buf) > 64 * 1024:
                    raise ValueError("answer head too long")
                return False
            head = self.buf[:end].decode("latin-1").split("\r\n")
            if not head[0].startswith("HTTP/1.1 200"):
                raise ValueError("unexpected status: " + head[0])
            length = None
            for line in head[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "content-length":
                    length = int(value.strip())
            if length is None:
                raise ValueError("answer without Content-Length")
            self.need = end + 4 + length
        return len(self.buf) >= self.need


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("host")
    ap.add_argument("port", type=int)
    ap.add_argument("path")
    ap.add_argument("count", type=int)
    ap.add_argument("--batch", type=int, default=500, help="connections in progress at once")
    ap.add_argument("--timeout", type=float, default=60.0, help="seconds to open and ask them all")
    ap.add_argument("--hold", type=float, default=120.0, help="seconds to hold them at most")
    args = ap.parse_args()
    if not 0 < args.count <= 100_000:
        sys.exit("conns.py: COUNT must be between 1 and 100000")
    raise_fd_limit(args.count, "conns.py")

    request = (f"GET {args.path} HTTP/1.1\r\nHost: {args.host}:{args.port}\r\n"
               "Connection: keep-alive\r\n\r\n").encode()
    sel = selectors.DefaultSelector()
    started = time.monotonic()
    deadline = started + args.timeout
    opened = answered = failed = 0
    in_progress = 0
    held = []

    def fail(conn):
        nonlocal failed, in_progress
        sel.unregister(conn.sock)
        conn.sock.close()
        failed += 1
        in_progress -= 1

    while (opened < args.count or in_progress) and time.monotonic() < deadline:
        while opened < args.count and in_progress < args.batch:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            err = s.connect_ex((args.host, args.port))
            opened += 1
            if err not in (0, errno.EINPROGRESS):
                s.close()
                failed += 1
                continue
            sel.register(s, selectors.EVENT_WRITE, Conn(s, request))
            in_progress += 1
        for key, events in sel.select(timeout=0.5):
            conn = key.data
            try:
                if events & selectors.EVENT_WRITE:
                    if conn.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
                        fail(conn)
                        continue
                    sent = conn.sock.send(conn.out)
                    conn.out = conn.out[sent:]
                    if not conn.out:
                        sel.modify(conn.sock, selectors.EVENT_READ, conn)
                    continue
                data = conn.sock.recv(65536)
                if not data:
                    fail(conn)  # closed by the server: not kept alive
                    continue
                if conn.feed(data):
                    sel.unregister(conn.sock)
                    conn.buf = b""
                    held.append(conn.sock)
                    answered += 1
                    in_progress -= 1
            except (OSError, ValueError):
                fail(conn)

    # Whatever is still in progress when time runs out counts as failed.
    failed += in_progress
    seconds = time.monotonic() - started
    print(f"open={len(held)} answered={answered} failed={failed} seconds={seconds:.1f}", flush=True)

    # Hold them until told, then report how many the server kept open.
    sel.close()
    hold = selectors.DefaultSelector()
    hold.register(sys.stdin, selectors.EVENT_READ)
    end = time.monotonic() + args.hold
    while time.monotonic() < end:
        if hold.select(timeout=max(0.0, end - time.monotonic())):
            if not sys.stdin.buffer.read1(4096):
                break
    still_open = 0
    for s in held:
        try:
            s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT)  # b"": closed by the server
        except BlockingIOError:
            still_open += 1
        except OSError:
            pass
        s.close()
    print(f"still_open={still_open}", flush=True)


if __name__ == "__main__":
    main()
