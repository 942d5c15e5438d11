#!/usr/bin/python3
"""Prints what a reader sees in a stored mail, as JSON: subject, from and to
as (name, address) pairs, content type and charset, the body decoded with
its transfer encoding and charset, the MIME headers, and the parser's
defects."""
import email
import email.policy
import email.utils
import json
import sys

with open(sys.argv[1], "rb") as f:
    msg = email.message_from_binary_file(f, policy=email.policy.default)

def pairs(header):
    return [list(p) for p in email.utils.getaddresses([str(msg[header] or "")])]

payload = msg.get_payload(decode=True) or b""
charset = msg.get_content_charset() or "ascii"
print(json.dumps({
    "subject": str(msg["Subject"]),
    "from": pairs("From"),
    "to": pairs("To"),
    "mailer": str(msg["X-Mailer"]),
    "content_type": msg.get_content_type(),
    "charset": charset,
    "body": payload.decode(charset),
    "date": str(msg["Date"]),
    "mime_version": str(msg["MIME-Version"]),
    "transfer_encoding": str(msg["Content-Transfer-Encoding"]),
    "message_id": str(msg["Message-ID"]),
    "defects": [type(d).__name__ for d in msg.defects] +
               [type(d).__name__ for h in ("Subject", "From", "To") if msg[h] is not None
                for d in msg[h].defects],
}, ensure_ascii=False))
