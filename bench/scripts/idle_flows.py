#!/usr/bin/env python3
"""Idle TCP flows for the memory benchmarks.

  idle_flows.py sink ADDRESS PORT COUNT          accepts COUNT connections and holds them
  idle_flows.py open ADDRESS PORT COUNT READY    opens COUNT connections (one byte each),
                                                 creates the file READY, then holds them
"""
import socket
import sys
import time


def sink(address, port, count):
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((address, port))
    srv.listen(4096)
    held = []
    while len(held) < count:
        c, _ = srv.accept()
        held.append(c)
    for c in held:
        c.recv(1)  # idle until the client goes


def open_flows(address, port, count, ready):
    conns = []
    for _ in range(count):
        s = socket.create_connection((address, port), timeout=10)
        s.send(b"x")
        conns.append(s)
    open(ready, "w").close()
    time.sleep(120)


if __name__ == "__main__":
    mode, address, port, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    if mode == "sink":
        sink(address, port, count)
    else:
        open_flows(address, port, count, sys.argv[5])
