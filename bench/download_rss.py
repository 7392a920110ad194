#!/usr/bin/env python3
"""Many slow clients downloading one large file at once.

Usage: bench/download_rss.py PORT COOKIE PATH [CONNECTIONS] [PID]

Opens CONNECTIONS (default 64) connections that each ask for PATH (e.g.
/uploads/NAME of a 2 MB file) with the session cookie COOKIE ("id=...")
and read nothing for WAIT seconds (environment, default 2), so the server
holds whatever it has not sent yet; then reads every answer to its end.
With PID, prints the server's VmRSS while the clients wait. Prints how many
answers were 200 and complete, and the bytes of body received. The server's
peak over the whole phase is for the caller to take (bench/run.sh resets
its high-water mark before and reads it after). 127.0.0.1 only; every
socket has a 60 s timeout.
"""
import os
import socket
import sys
import threading
import time


def vmrss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    port, cookie, path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 64
    pid = int(sys.argv[5]) if len(sys.argv) > 5 else None
    wait = float(os.environ.get("WAIT", "2"))

    conns = []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        # A small receive window, as a slow client over a long link has; set
        # before connecting so the window is small from the start.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        s.settimeout(60)
        s.connect(("127.0.0.1", port))
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: b\r\nCookie: {cookie}\r\nConnection: close\r\n\r\n".encode())
        conns.append(s)
    time.sleep(wait)
    if pid is not None:
        print(f"rss_waiting_kib={vmrss_kib(pid)}")

    results = [None] * len(conns)

    def drain(i, s):
        data = bytearray()
        try:
            while True:
                got = s.recv(1 << 16)
                if not got:
                    break
                data += got
        except OSError:
            pass
        s.close()
        head, _, body = bytes(data).partition(b"\r\n\r\n")
        lines = head.split(b"\r\n")
        ok = lines[0].startswith(b"HTTP/1.1 200")
        length = next((int(l.split(b":", 1)[1]) for l in lines[1:]
                       if l.lower().startswith(b"content-length:")), None)
        results[i] = (ok and (length is None or length == len(body)), len(body))

    readers = [threading.Thread(target=drain, args=(i, s)) for i, s in enumerate(conns)]
    for t in readers:
        t.start()
    for t in readers:
        t.join()
    complete = sum(1 for ok, _ in results if ok)
    print(f"downloads={count} complete={complete} body_bytes={sum(n for _, n in results)}")


if __name__ == "__main__":
    main()
