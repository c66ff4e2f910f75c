#!/usr/bin/python3
"""A fake of a password range API for local runs and tests, plain HTTP on
loopback. It holds a small list of passwords and answers GET /range/PREFIX
(5 hex digits of a SHA-1) as the real one does: "SUFFIX:COUNT" lines, CRLF,
upper-case hex, sorted; with "Add-Padding: true", padded with random
suffixes of count 0 to between 800 and 1,000 lines. A password's count is
how often the list names it.

usage: fakebreach.py [--addr 127.0.0.1:0] [--passwords-file FILE] [--mode MODE] [PASSWORD ...]
  FILE          one password a line (UTF-8, line end removed)
  --mode answer ranges as above (the default)
  --mode hang   reads each request and never answers it
  --mode garbage answers every range 200 with an HTML page
POST /_test/mode with the mode as its body changes the mode while serving.
Prints "fakebreach listening on HOST:PORT" on standard error once it listens,
then one line per request received, "fakebreach: GET <target> add-padding=<value>",
so a test can see exactly what was sent.
"""
import argparse
import collections
import hashlib
import http.server
import random
import re
import secrets
import sys
import threading

MODES = ("answer", "hang", "garbage")
RANGE = re.compile(r"^/range/([0-9A-Fa-f]{5})$")


class Fake:
    def __init__(self, passwords, mode):
        self.ranges = collections.defaultdict(collections.Counter)
        for password in passwords:
            digest = hashlib.sha1(password.encode()).hexdigest().upper()
            self.ranges[digest[:5]][digest[5:]] += 1
        self.mode = mode
        self.stopping = threading.Event()

    def answer(self, prefix, padded):
        listed = dict(self.ranges.get(prefix.upper(), {}))
        if padded:
            for _ in range(random.randint(800, 1000) - len(listed)):
                listed.setdefault(secrets.token_hex(18)[:35].upper(), 0)
        return "".join(f"{suffix}:{count}\r\n" for suffix, count in sorted(listed.items()))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass  # one line of our own per request instead

    def reply(self, status, body, content_type="text/plain"):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        fake = self.server.fake
        padding = self.headers.get("Add-Padding", "")
        print(f"fakebreach: GET {self.path} add-padding={padding}", file=sys.stderr, flush=True)
        match = RANGE.match(self.path)
        if not match:
            return self.reply(404, "Not found\n")
        if fake.mode == "hang":
            fake.stopping.wait()
            return
        if fake.mode == "garbage":
            return self.reply(200, "<html><body>Service temporarily unavailable</body></html>\n", "text/html")
        self.reply(200, fake.answer(match.group(1), padding.lower() == "true"))

    def do_POST(self):
        length = min(int(self.headers.get("Content-Length", "0") or 0), 64)
        mode = self.rfile.read(length).decode(errors="replace").strip()
        if self.path != "/_test/mode" or mode not in MODES:
            return self.reply(400, f"POST /_test/mode with one of {', '.join(MODES)}\n")
        self.server.fake.mode = mode
        self.reply(200, mode + "\n")


def main():
    parser = argparse.ArgumentParser(description="A fake password range API.")
    parser.add_argument("--addr", default="127.0.0.1:0")
    parser.add_argument("--passwords-file")
    parser.add_argument("--mode", choices=MODES, default="answer")
    parser.add_argument("passwords", nargs="*")
    args = parser.parse_args()
    passwords = list(args.passwords)
    if args.passwords_file:
        with open(args.passwords_file, encoding="utf-8") as f:
            passwords += [line.rstrip("\r\n") for line in f if line.rstrip("\r\n")]
    host, _, port = args.addr.rpartition(":")
    server = http.server.ThreadingHTTPServer((host, int(port)), Handler)
    server.daemon_threads = True  # a hanging answer never holds up the end
    server.fake = Fake(passwords, args.mode)
    print(f"fakebreach listening on {host}:{server.server_address[1]}", file=sys.stderr, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.fake.stopping.set()


if __name__ == "__main__":
    main()
