#!/usr/bin/env python3
"""Server memory while many clients download a large file slowly.

Usage: bench/download_rss.py PORT PID COOKIE PATH [CONNECTIONS]

Opens CONNECTIONS (default 64) connections that each ask for PATH (e.g.
/uploads/NAME of a 2 MB file) with the session cookie COOKIE ("id=...")
and read nothing for two seconds, so the server holds whatever it has not
sent yet; prints the server's VmRSS before, while they wait, and its VmHWM;
then reads every answer to its end. 127.0.0.1 only; bounded in time.
"""
import socket
import sys
import threading
import time


def status(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return line.split(":", 1)[1].strip()
    return "?"


def main():
    port, pid, cookie, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    count = int(sys.argv[5]) if len(sys.argv) > 5 else 64
    print("VmRSS before:", status(pid, "VmRSS"))
    conns = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        # A small receive window, as a slow client over a long link has.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: b\r\nCookie: {cookie}\r\nConnection: close\r\n\r\n".encode())
        conns.append(s)
    time.sleep(2)
    print("VmRSS while", count, "downloads wait:", status(pid, "VmRSS"))
    print("VmHWM:", status(pid, "VmHWM"))
    totals = [0] * len(conns)

    def drain(i, s):
        s.settimeout(60)
        while True:
            got = s.recv(1 << 16)
            if not got:
                break
            totals[i] += len(got)
        s.close()

    readers = [threading.Thread(target=drain, args=(i, s)) for i, s in enumerate(conns)]
    for t in readers:
        t.start()
    for t in readers:
        t.join()
    print("bytes received:", sum(totals))


if __name__ == "__main__":
    main()
