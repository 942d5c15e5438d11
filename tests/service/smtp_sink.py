"""A loopback SMTP server for the tests: stores each mail as <n>.eml in a
folder and prints "listening" once it accepts connections.
Usage: smtp_sink.py FOLDER PORT"""
import os
import sys
import time

from aiosmtpd.controller import Controller


class Saver:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        path = os.path.join(self.folder, "%03d.eml" % self.count)
        with open(path + ".tmp", "wb") as f:
            f.write(b"X-Envelope-To: " + ",".join(envelope.rcpt_tos).encode() + b"\r\n")
            f.write(envelope.original_content)
        os.rename(path + ".tmp", path)
        return "250 OK"


controller = Controller(Saver(sys.argv[1]), hostname="127.0.0.1", port=int(sys.argv[2]))
controller.start()
print("listening", flush=True)
while True:
    time.sleep(3600)
