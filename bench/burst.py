#!/usr/bin/env python3
"""Fires COUNT login posts at one HTTP server at the same moment and waits for
every answer, sampling the server's resident memory meanwhile.

All COUNT connections are opened first; once every one is open, each sends
the same POST of PATH with BODY (a form) at once, each from a client address
of its own (X-Forwarded-For: the bench server trusts loopback as its proxy). The server process PID is
watched from /proc: once every connection is open its peak-RSS mark is reset
(root only), then VmRSS is sampled every few milliseconds until the last
answer, and VmHWM is read at the end. Prints one line:
    "sent=N answered=N expected=N refused=N failed=N seconds=S baseline_kib=K
     connected_kib=K peak_kib=K hwm_kib=K file_growth_kib=K"
(on one line) where expected counts answers with the status EXPECT (default
303), refused those answered 503 (the hashing queue full), baseline_kib is VmRSS before connecting, connected_kib VmRSS with every
connection open and nothing sent yet, peak_kib the highest of the samples
and VmHWM from then on, and file_growth_kib how much of the growth is mapped
files (code paged in on first use) rather than allocated memory.

usage: burst.py HOST PORT PATH BODY COUNT --pid PID [--expect 303] [--timeout 300]
"""
import argparse
import asyncio
import sys
import threading
import time

from loadkit import read_status


def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Sampler(threading.Thread):
    """Keeps the highest VmRSS of pid seen until stopped."""

    def __init__(self, pid, interval=0.002):
        super().__init__(daemon=True)
        self.pid, self.interval = pid, interval
        self.peak = 0
        self.done = threading.Event()

    def run(self):
        while not self.done.is_set():
            self.peak = max(self.peak, status_kib(self.pid, "VmRSS"))
            time.sleep(self.interval)


async def one_login(host, port, request, ready, go):
    """Connects, waits for go, sends, reads one answer; returns its status or None."""
    try:
        reader, writer = await asyncio.open_connection(host, port)
    except OSError:
        ready()
        return None
    ready()
    try:
        await go.wait()
        writer.write(request)
        await writer.drain()
        return await read_status(reader)
    except (OSError, ValueError, IndexError, asyncio.IncompleteReadError, asyncio.LimitOverrunError):
        return None
    finally:
        writer.close()


def login_request(args, n):
    """The post of connection n, from a player of its own: the bench server
    trusts loopback as its proxy, so X-Forwarded-For names the client."""
    client = f"10.{n >> 16 & 255}.{n >> 8 & 255}.{n & 255}"
    return (f"POST {args.path} HTTP/1.1\r\nHost: {args.host}:{args.port}\r\n"
            f"X-Forwarded-For: {client}\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            f"Content-Length: {len(args.body.encode())}\r\n\r\n{args.body}").encode()


async def burst(args, on_connected):
    go = asyncio.Event()
    opened = 0

    def ready():
        nonlocal opened
        opened += 1
        if opened == args.count:
            on_connected()
            go.set()

    tasks = [asyncio.create_task(one_login(args.host, args.port, login_request(args, n), ready, go))
             for n in range(args.count)]
    done, pending = await asyncio.wait(tasks, timeout=args.timeout)
    for t in pending:
        t.cancel()
    return [t.result() for t in done]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("host")
    ap.add_argument("port", type=int)
    ap.add_argument("path")
    ap.add_argument("body")
    ap.add_argument("count", type=int)
    ap.add_argument("--pid", type=int, required=True)
    ap.add_argument("--expect", type=int, default=303)
    ap.add_argument("--timeout", type=float, default=300.0)
    args = ap.parse_args()
    if not 0 < args.count <= 10_000:
        sys.exit("burst.py: COUNT must be between 1 and 10000")

    baseline = status_kib(args.pid, "VmRSS")
    connected = connected_file = 0
    sampler = Sampler(args.pid)

    def on_connected():
        # The idle connections are the server's baseline for the burst; their
        # cost is measured on its own elsewhere.
        nonlocal connected, connected_file
        time.sleep(0.2)  # the server's side of the last connections
        connected = status_kib(args.pid, "VmRSS")
        connected_file = status_kib(args.pid, "RssFile")
        try:
            with open(f"/proc/{args.pid}/clear_refs", "w") as f:
                f.write("5")  # VmHWM starts again from the current VmRSS
        except OSError:
            pass
        sampler.start()

    started = time.monotonic()
    statuses = asyncio.run(burst(args, on_connected))
    seconds = time.monotonic() - started
    sampler.done.set()
    if sampler.is_alive():
        sampler.join()
    hwm = status_kib(args.pid, "VmHWM")
    file_growth = status_kib(args.pid, "RssFile") - connected_file

    answered = sum(1 for s in statuses if s is not None)
    expected = sum(1 for s in statuses if s == args.expect)
    refused = sum(1 for s in statuses if s == 503)
    print(f"sent={args.count} answered={answered} expected={expected} refused={refused} "
          f"failed={args.count - answered} "
          f"seconds={seconds:.1f} baseline_kib={baseline} connected_kib={connected} "
          f"peak_kib={max(sampler.peak, hwm)} hwm_kib={hwm} file_growth_kib={file_growth}",
          flush=True)


if __name__ == "__main__":
    main()
