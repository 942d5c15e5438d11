"""A mail server that never answers: takes connections and says nothing,
as a hung relay does. Prints "listening" once it accepts connections.
Usage: silent_smtp.py PORT"""
import socket
import sys

server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(16)
print("listening", flush=True)
held = []
while True:
    connection, _ = server.accept()
    held.append(connection)
