#!/usr/bin/env python3
"""Sends COUNT signed-in GETs of one page at once while the database is stalled.

Stalls the database first: a psql session (PSQL, connected with DSN) opens a
transaction and takes LOCK TABLE ... IN ACCESS EXCLUSIVE MODE on each of the
tables named by --table, so that every statement reading them waits without
failing. Then opens COUNT connections to HOST:PORT (a bounded number
connecting at once), and sends on each, as soon as it is open, one GET of
PATH with the Cookie header COOKIE. While the lock is held, the server
process PID is sampled from /proc (VmRSS and Threads). STALL seconds after
the lock was taken (and no sooner than every request was sent), the
transaction ends and the lock is gone; the answers are then awaited for at
most TIMEOUT seconds. Prints one line:
    "sent=N ok=N s503=N other=N none=N others=CODE:N,... early=N
     last_answer_s=S stall_s=S send_s=S threads_base=N threads_peak=N
     threads_held=N rss_base_kib=K rss_peak_kib=K rss_held_kib=K samples=N"
(on one line) where ok counts the answers 200, s503 the answers 503, other
those with any other status (listed by code in others), none the requests
that got no answer (refused, reset, or still waiting at the end); early the
answers that came while the lock was still held; last_answer_s the time
from the release of the lock to the last answer; the *_base figures were
read before the lock was taken, *_peak is the highest sample while it was
held and *_held the last sample before it was released.

If this process ends early, psql's standard input closes, its session ends
and PostgreSQL rolls the transaction back: the lock never outlives it.

usage: stalled.py HOST PORT PATH COOKIE COUNT --pid PID --psql PSQL --dsn DSN
                  [--table accounts] [--stall 5] [--timeout 60] [--batch 500]
"""
import argparse
import asyncio
import collections
import subprocess
import sys
import time

from loadkit import raise_fd_limit, read_status


def status_fields(pid):
    """VmRSS (KiB) and Threads of the process; zeros once it is gone."""
    rss = threads = 0
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
                elif line.startswith("Threads:"):
                    threads = int(line.split()[1])
    except OSError:
        pass
    return rss, threads


class Stall:
    """A psql session holding ACCESS EXCLUSIVE locks inside an open transaction."""

    def __init__(self, psql, dsn, tables):
        self.proc = subprocess.Popen(
            [psql, "-X", "-q", "-v", "ON_ERROR_STOP=1", dsn],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        locks = "".join(f"LOCK TABLE {t} IN ACCESS EXCLUSIVE MODE;\n" for t in tables)
        self.proc.stdin.write("BEGIN;\n" + locks + "\\echo stalled\n")
        self.proc.stdin.flush()

    async def held(self, limit):
        """Waits until psql reports the locks taken; False if it does not within limit seconds."""
        loop = asyncio.get_running_loop()
        try:
            line = await asyncio.wait_for(loop.run_in_executor(None, self.proc.stdout.readline), limit)
        except asyncio.TimeoutError:
            return False
        return line.strip() == "stalled"

    def release(self):
        try:
            self.proc.stdin.write("COMMIT;\n\\q\n")
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def error_text(self):
        try:
            return self.proc.stderr.read(2000).strip() if self.proc.poll() is not None else ""
        except OSError:
            return ""


async def one_get(host, port, request, gate, tried, sent, answers, released):
    """Connects, sends, reads one answer head and body; records (status, early, when)."""
    writer = None
    try:
        async with gate:
            try:
                reader, writer = await asyncio.open_connection(host, port)
                writer.write(request)
                await writer.drain()
            finally:
                tried[0] += 1
        sent.append(time.monotonic())
        status = await read_status(reader)
        answers.append((status, not released.is_set(), time.monotonic()))
    except (OSError, ValueError, IndexError, asyncio.IncompleteReadError, asyncio.LimitOverrunError):
        pass
    finally:
        if writer is not None:
            writer.close()


async def run(args):
    request = (f"GET {args.path} HTTP/1.1\r\nHost: {args.host}:{args.port}\r\n"
               f"Cookie: {args.cookie}\r\n\r\n").encode()
    rss_base, threads_base = status_fields(args.pid)
    stall = Stall(args.psql, args.dsn, args.table)
    try:
        if not await stall.held(10):
            sys.exit("stalled.py: could not lock the tables: " + stall.error_text())
        locked = time.monotonic()
        gate = asyncio.Semaphore(args.batch)
        tried, sent, answers = [0], [], []
        released = asyncio.Event()
        tasks = [asyncio.create_task(one_get(args.host, args.port, request, gate, tried, sent, answers, released))
                 for _ in range(args.count)]

        # Sample while the lock is held: until every request is out (at most
        # the timeout) and the stall has lasted its time.
        samples = []
        send_deadline = locked + args.timeout
        while True:
            samples.append(status_fields(args.pid))
            now = time.monotonic()
            all_sent = tried[0] >= args.count
            if now >= locked + args.stall and (all_sent or now >= send_deadline):
                break
            await asyncio.sleep(0.05)
        held = status_fields(args.pid)
        samples.append(held)
        send_s = (max(sent) - locked) if sent else 0.0
        released.set()
        release_at = time.monotonic()
        await asyncio.get_running_loop().run_in_executor(None, stall.release)
    finally:
        if stall.proc.poll() is None:
            stall.release()

    done, pending = await asyncio.wait(tasks, timeout=args.timeout)
    for t in pending:
        t.cancel()
    if pending:
        await asyncio.wait(pending)

    codes = collections.Counter(status for status, _, _ in answers)
    ok, s503 = codes.pop(200, 0), codes.pop(503, 0)
    other = sum(codes.values())
    others = ",".join(f"{code}:{n}" for code, n in sorted(codes.items())) or "-"
    early = sum(1 for _, was_early, _ in answers if was_early)
    last = max((at for _, _, at in answers), default=release_at)
    print(f"sent={len(sent)} ok={ok} s503={s503} other={other} none={args.count - len(answers)} "
          f"others={others} early={early} last_answer_s={max(0.0, last - release_at):.2f} "
          f"stall_s={release_at - locked:.2f} send_s={send_s:.2f} "
          f"threads_base={threads_base} threads_peak={max(t for _, t in samples)} threads_held={held[1]} "
          f"rss_base_kib={rss_base} rss_peak_kib={max(r for r, _ in samples)} rss_held_kib={held[0]} "
          f"samples={len(samples)}", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("host")
    ap.add_argument("port", type=int)
    ap.add_argument("path")
    ap.add_argument("cookie")
    ap.add_argument("count", type=int)
    ap.add_argument("--pid", type=int, required=True)
    ap.add_argument("--psql", required=True)
    ap.add_argument("--dsn", required=True)
    ap.add_argument("--table", action="append", help="a table to lock (repeatable; default accounts)")
    ap.add_argument("--stall", type=float, default=5.0, help="seconds the lock is held at least")
    ap.add_argument("--timeout", type=float, default=60.0, help="seconds to send, and then to wait for answers")
    ap.add_argument("--batch", type=int, default=500, help="connections being opened at once")
    args = ap.parse_args()
    if not 0 < args.count <= 50_000:
        sys.exit("stalled.py: COUNT must be between 1 and 50000")
    args.table = args.table or ["accounts"]
    raise_fd_limit(args.count, "stalled.py")
    asyncio.run(run(args))


if __name__ == "__main__":
    main()
