#!/usr/bin/python3
"""Receives syslog datagrams on a Unix socket (the run's /dev/log) and appends
them, one per line, to a file, until SIGTERM."""
import os
import signal
import socket
import sys


def main():
    path, out = sys.argv[1], sys.argv[2]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    if os.path.exists(path):
        os.unlink(path)
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(path)
    os.chmod(path, 0o666)
    with open(out, "a", encoding="utf-8", errors="replace") as log:
        while True:
            data = sock.recv(1 << 20)
            log.write(data.decode("utf-8", "replace").rstrip("\n") + "\n")
            log.flush()


if __name__ == "__main__":
    main()
