#!/usr/bin/python3
"""A mail server for local runs and tests: speaks SMTP on a loopback port and
writes every message it accepts to a file of its own in a directory, as a
mail delivery agent would: "Return-Path" and "Delivered-To" lines first, then
the message exactly as received.

Needs Debian's python3-aiosmtpd (run it with /usr/bin/python3).

usage: mailsink.py --dir DIR [--addr 127.0.0.1:0] [--mode accept|defer|refuse|hang|slow]
                   [--auth USER:PASSWORD]
  --mode defer   answers every recipient "451", for now (nothing is written)
  --mode refuse  answers every recipient "550" (nothing is written)
  --mode hang    never answers a recipient
  --mode slow    answers the end of each message SLOW_REPLY_SECONDS late (it is written)
  --auth         requires AUTH with these credentials (over plain SMTP)
Prints "mailsink listening on HOST:PORT" on standard error once it listens.
"""
import argparse
import asyncio
import itertools
import os
import sys
import time

SLOW_REPLY_SECONDS = 3

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Sink:
    def __init__(self, directory, mode):
        self.directory = directory
        self.mode = mode
        self.serial = itertools.count(1)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.mode == "hang":
            await asyncio.Event().wait()  # never set: the client waits for an answer that never comes
        if self.mode == "defer":
            return "451 4.3.0 Try again later, says the mail sink"
        if self.mode == "refuse":
            return "550 5.7.1 Recipient refused by the mail sink"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        head = f"Return-Path: <{envelope.mail_from}>\r\n"
        for rcpt in envelope.rcpt_tos:
            head += f"Delivered-To: {rcpt}\r\n"
        name = f"{time.strftime('%Y%m%d-%H%M%S')}-{next(self.serial):04d}.eml"
        partial = os.path.join(self.directory, "." + name + ".part")
        # Written whole under another name first, so a reader never sees half a message.
        with open(partial, "wb") as f:
            f.write(head.encode() + envelope.original_content)
        os.rename(partial, os.path.join(self.directory, name))
        if self.mode == "slow":
            await asyncio.sleep(SLOW_REPLY_SECONDS)
        return "250 Message accepted for delivery"


def authenticator(user, password):
    def check(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and auth_data.login == user and auth_data.password == password
        return AuthResult(success=ok, handled=False)

    return check


async def main():
    parser = argparse.ArgumentParser(description="SMTP server that writes messages to files")
    parser.add_argument("--dir", required=True)
    parser.add_argument("--addr", default="127.0.0.1:0")
    parser.add_argument("--mode", choices=["accept", "defer", "refuse", "hang", "slow"], default="accept")
    parser.add_argument("--auth")
    args = parser.parse_args()
    host, _, port = args.addr.rpartition(":")
    os.makedirs(args.dir, exist_ok=True)
    sink = Sink(args.dir, args.mode)
    options = {"hostname": "mailsink.localhost", "decode_data": False, "enable_SMTPUTF8": True}
    if args.auth:
        user, _, password = args.auth.partition(":")
        options.update(auth_required=True, auth_require_tls=False, authenticator=authenticator(user.encode(), password.encode()))
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(sink, **options), host, int(port))
    bound = server.sockets[0].getsockname()
    print(f"mailsink listening on {bound[0]}:{bound[1]}", file=sys.stderr, flush=True)
    await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
