#!/usr/bin/env python3
"""Round trip and goodput of a TCP path, for the link benchmarks (namespaces of the caller's own).

  tcp_probe.py serve ADDR PORT        echo server: each connection answers every byte it reads
                                      ("r" mode) or, after a 'B' and 8 length bytes, one byte
                                      once that many bytes have arrived ("b" mode)
  tcp_probe.py rtt ADDR PORT N        N one-byte round trips: prints "rtt min MS median MS"
  tcp_probe.py bulk ADDR PORT BYTES   sends BYTES, waits for the answer: prints "goodput BYTES/S"
"""
import socket
import statistics
import struct
import sys
import threading
import time


def serve(addr, port):
    lst = socket.socket()
    lst.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lst.bind((addr, port))
    lst.listen(16)
    print("READY", flush=True)

    def one(c):
        c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with c:
            first = c.recv(1)
            if first == b"B":
                head = b""
                while len(head) < 8:
                    head += c.recv(8 - len(head))
                left = struct.unpack(">Q", head)[0]
                while left > 0:
                    got = c.recv(min(left, 1 << 16))
                    if not got:
                        return
                    left -= len(got)
                c.sendall(b"k")
                return
            data = first
            while data:
                c.sendall(data)
                data = c.recv(1)

    while True:
        c, _ = lst.accept()
        threading.Thread(target=one, args=(c,), daemon=True).start()


def connect(addr, port):
    c = socket.create_connection((addr, port), timeout=30)
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return c


def rtt(addr, port, n):
    with connect(addr, port) as c:
        times = []
        for _ in range(n):
            t = time.perf_counter()
            c.sendall(b"r")
            if c.recv(1) != b"r":
                sys.exit("tcp_probe: no echo")
            times.append((time.perf_counter() - t) * 1000)
    print("rtt min %.2f median %.2f" % (min(times), statistics.median(times)))


def bulk(addr, port, size):
    with connect(addr, port) as c:
        t = time.perf_counter()
        c.sendall(b"B" + struct.pack(">Q", size))
        block = b"\0" * (1 << 16)
        left = size
        while left > 0:
            n = min(left, len(block))
            c.sendall(block[:n])
            left -= n
        if c.recv(1) != b"k":
            sys.exit("tcp_probe: no answer")
        print("goodput %.0f" % (size / (time.perf_counter() - t)))


if __name__ == "__main__":
    mode, addr, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if mode == "serve":
        serve(addr, port)
    elif mode == "rtt":
        rtt(addr, port, int(sys.argv[4]))
    elif mode == "bulk":
        bulk(addr, port, int(sys.argv[4]))
    else:
        sys.exit(__doc__)
