#!/usr/bin/python3
"""A real SMTP server on loopback for the mail tests and the benchmark.

aiosmtpd with AUTH LOGIN and AUTH PLAIN, plain, implicit TLS or STARTTLS,
plus the misbehaviours the client must survive. It binds 127.0.0.1 (or
--bind) on a free port and, once it listens, writes the port to --port-file
(atomically).

Each accepted mail is stored when --store is given: N.eml holds the DATA
bytes as received (dot-stuffing undone), N.json the envelope (mail_from,
rcpt_tos, the MAIL parameters, auth mechanism and login, whether the
channel was TLS). Every login the server is given, right or wrong, is a line
of auth.jsonl there: mechanism, login, password and whether the channel was
TLS, so a test sees what travelled in clear.
"""
import argparse
import asyncio
import json
import os
import signal
import socket
import ssl
import logging
import sys

from aiosmtpd.smtp import SMTP, AuthResult

# aiosmtpd still fills its legacy login field after every AUTH and warns
# about it each time; the noise hides real output in the test logs.
logging.getLogger("mail.log").addFilter(
    lambda record: "login_data is deprecated" not in record.getMessage())


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--port-file", required=True)
    p.add_argument("--store", help="folder for received mails")
    p.add_argument("--bind", default="127.0.0.1", help="address to listen on")
    p.add_argument("--user", default="user")
    p.add_argument("--password", default="secret")
    p.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"), help="implicit TLS")
    p.add_argument("--starttls", nargs=2, metavar=("CERT", "KEY"))
    p.add_argument("--auth-in-clear", action="store_true",
                   help="with --starttls: offer AUTH before the upgrade too")
    p.add_argument("--auth-required", action="store_true",
                   help="refuse mail without a login (530)")
    p.add_argument("--greeting", help="greeting line instead of 220")
    p.add_argument("--auth", help='methods of the AUTH line, e.g. "CRAM-MD5 PLAIN"; "none" drops it')
    p.add_argument("--auth-last", action="store_true", help="AUTH on the last EHLO line")
    p.add_argument("--auth-keyword", default="AUTH", help='e.g. "auth" for a lower-case keyword')
    p.add_argument("--rcpt-reply", help='reply to every RCPT, e.g. "550 5.1.1 No such user"')
    p.add_argument("--refuse", action="append", default=[], metavar="ADDRESS",
                   help="answer RCPT for this address with 550 (repeatable)")
    p.add_argument("--max-mails", type=int, metavar="N",
                   help="refuse every mail after the first N with 452")
    p.add_argument("--quit-reply", help="reply to QUIT instead of 221")
    p.add_argument("--no-8bitmime", action="store_true", help="do not offer 8BITMIME")
    p.add_argument("--split", action="store_true", help="send replies in 3-byte pieces")
    p.add_argument("--silent", action="store_true", help="accept and never speak")
    p.add_argument("--endless", type=float, metavar="SECONDS",
                   help="greet with a reply that never ends: one continuation line "
                        "every SECONDS (0: as fast as possible)")
    return p.parse_args()


ARGS = parse_args()


class Handler:
    def __init__(self):
        self.count = 0

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        lines = [r for r in responses if not r.startswith("250-AUTH ")
                 and not (ARGS.no_8bitmime and r == "250-8BITMIME")]
        offered = any(r.startswith("250-AUTH ") for r in responses)
        methods = ARGS.auth or "LOGIN PLAIN"
        if offered and methods != "none":
            auth = "250-%s %s" % (ARGS.auth_keyword, methods)
            if ARGS.auth_last:
                lines[-1] = "250 " + auth[4:]
            else:
                lines.insert(1, auth)
        return lines

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if ARGS.rcpt_reply and not ARGS.rcpt_reply.startswith(("250", "251")):
            return ARGS.rcpt_reply
        if address in ARGS.refuse:
            return "550 5.1.1 No such user"
        envelope.rcpt_tos.append(address)
        return ARGS.rcpt_reply or "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if ARGS.max_mails is not None and self.count >= ARGS.max_mails:
            return "452 4.3.1 Insufficient system storage"
        if ARGS.store:
            self.count += 1
            base = os.path.join(ARGS.store, str(self.count))
            with open(base + ".eml.tmp", "wb") as f:
                f.write(envelope.original_content or envelope.content)
            meta = {
                "mail_from": envelope.mail_from,
                "rcpt_tos": envelope.rcpt_tos,
                "mail_options": envelope.mail_options,
                "auth": getattr(session, "auth_mechanism", None),
                "login": getattr(session, "auth_login", None),
                "tls": is_tls(server, session),
            }
            with open(base + ".json", "w") as f:
                json.dump(meta, f)
            os.replace(base + ".eml.tmp", base + ".eml")
        return "250 Message accepted for delivery"


def is_tls(server, session):
    return session.ssl is not None or server.transport.get_extra_info("ssl_object") is not None


def authenticator(server, session, envelope, mechanism, auth_data):
    login = auth_data.login.decode(errors="replace")
    password = auth_data.password.decode(errors="replace")
    if ARGS.store:
        with open(os.path.join(ARGS.store, "auth.jsonl"), "a") as f:
            f.write(json.dumps({"mechanism": mechanism, "login": login, "password": password,
                                "tls": is_tls(server, session)}) + "\n")
    ok = login == ARGS.user and password == ARGS.password
    if ok:
        session.auth_mechanism = mechanism
        session.auth_login = login
    return AuthResult(success=ok, handled=False)


class Server(SMTP):
    AuthLoginUsernameChallenge = "Username:"
    AuthLoginPasswordChallenge = "Password:"

    def __init__(self, *a, **kw):
        super().__init__(*a, **kw)
        self._greeted = False

    def connection_made(self, transport):
        # Multi-line replies are one write per line; without this each line
        # after the first waits for the client's delayed acknowledgement.
        sock = transport.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        super().connection_made(transport)

    async def push(self, status):
        data = status if isinstance(status, bytes) else status.encode("utf-8")
        if not self._greeted:
            self._greeted = True
            if ARGS.greeting:
                data = ARGS.greeting.encode()
        data += b"\r\n"
        if not ARGS.split:
            self._writer.write(data)
            await self._writer.drain()
            return
        for i in range(0, len(data), 3):
            self._writer.write(data[i:i + 3])
            await self._writer.drain()
            await asyncio.sleep(0.005)

    async def smtp_QUIT(self, arg):
        if not ARGS.quit_reply:
            return await super().smtp_QUIT(arg)
        await self.push(ARGS.quit_reply)
        self._handler_coroutine.cancel()
        self.transport.close()


def context(pair):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(*pair)
    return ctx


async def silent(reader, writer):
    await asyncio.sleep(3600)


async def endless(reader, writer):
    line = b"220-" + b"x" * 70 + b"\r\n"
    try:
        while True:
            writer.write(line)
            await writer.drain()
            await asyncio.sleep(ARGS.endless)
    except (ConnectionError, OSError):
        pass


async def main():
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((ARGS.bind, 0))
    loop = asyncio.get_running_loop()
    if ARGS.silent:
        server = await asyncio.start_server(silent, sock=sock)
    elif ARGS.endless is not None:
        server = await asyncio.start_server(endless, sock=sock)
    else:
        handler = Handler()
        kwargs = dict(hostname="mail.test", authenticator=authenticator,
                      auth_require_tls=ARGS.starttls is not None and not ARGS.auth_in_clear,
                      auth_required=ARGS.auth_required)
        if ARGS.starttls:
            kwargs["tls_context"] = context(ARGS.starttls)
        server = await loop.create_server(lambda: Server(handler, **kwargs), sock=sock,
                                          ssl=context(ARGS.tls) if ARGS.tls else None)
    tmp = ARGS.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(sock.getsockname()[1]))
    os.replace(tmp, ARGS.port_file)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    asyncio.run(main())
