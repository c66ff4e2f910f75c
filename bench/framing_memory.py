#!/usr/bin/env python3
"""Prints what hostile framing costs a running HTTP server in memory.

For each case it sends SIZE bytes of one kind of framing to HOST:PORT on a
fresh connection (without waiting for the server to read them all), reads the
answer the server gives, and prints one line to standard output:
    "case=NAME sent=BYTES status=CODE rss_kib=N peak_kib=N"
where rss_kib is the server's resident memory (VmRSS of PID) after the case
and peak_kib its high-water mark (VmHWM) so far. A server that refuses early
sends its answer long before SIZE bytes are in; one that holds everything it
is sent grows with SIZE.

usage: framing_memory.py HOST PORT PID [--mib 64]
"""
import argparse
import socket


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def cases(size):
    post = b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
    fields, i = [], 0
    while (i + 1) * 12 < min(size, 1 << 20) - 64:  # within the default header block limit
        fields.append(b"A%06d:\r\n" % i)
        i += 1
    yield "chunk_extension", post + b"1;" + b"e" * size
    yield "trailers", post + b"0\r\n" + b"T: t\r\n" * (size // 6)
    yield "header_fields", b"GET / HTTP/1.1\r\nHost: x\r\n" + b"".join(fields) + b"\r\n"


def send(host, port, data):
    with socket.create_connection((host, port), timeout=60) as s:
        try:
            s.sendall(data)
            s.shutdown(socket.SHUT_WR)
        except OSError:
            pass  # refused early: the server answered and closed
        answer = b""
        try:
            while chunk := s.recv(65536):
                answer += chunk
        except OSError:
            pass
    return answer[9:12].decode(errors="replace") if answer.startswith(b"HTTP/1.1 ") else "none"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("host")
    p.add_argument("port", type=int)
    p.add_argument("pid", type=int)
    p.add_argument("--mib", type=int, default=64)
    a = p.parse_args()
    print(f"case=start rss_kib={status_kib(a.pid, 'VmRSS')} peak_kib={status_kib(a.pid, 'VmHWM')}", flush=True)
    for name, data in cases(a.mib << 20):
        code = send(a.host, a.port, data)
        print(
            f"case={name} sent={len(data)} status={code} "
            f"rss_kib={status_kib(a.pid, 'VmRSS')} peak_kib={status_kib(a.pid, 'VmHWM')}",
            flush=True,
        )


if __name__ == "__main__":
    main()
