#!/usr/bin/env python3
"""CPU that the server spends on a chunked body, by chunk size.

Usage: bench/chunk_cost.py PORT PID [SIZE]

Sends SIZE bytes (default 1,000,000) as a chunked POST to /health (the
server skips the unread body before it answers 405) in 1-byte, 64-byte and
64 KiB chunks, and prints the server's user+system CPU time for each, read
from /proc/PID/stat. Talks to 127.0.0.1 only; each run is bounded by the
body size.
"""
import os
import socket
import sys
import time


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def chunked(size, piece):
    one = b"%x\r\n" % piece + b"a" * piece + b"\r\n"
    full, rest = divmod(size, piece)
    body = one * full
    if rest:
        body += b"%x\r\n" % rest + b"a" * rest + b"\r\n"
    return body + b"0\r\n\r\n"


def run(port, pid, size, piece):
    body = chunked(size, piece)
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.settimeout(60)
        before = cpu_seconds(pid)
        start = time.monotonic()
        s.sendall(b"POST /health HTTP/1.1\r\nHost: b\r\nTransfer-Encoding: chunked\r\n\r\n" + body)
        answer = b""
        while b"\r\n\r\n" not in answer:
            got = s.recv(4096)
            if not got:
                break
            answer += got
        wall = time.monotonic() - start
        time.sleep(0.05)
        return cpu_seconds(pid) - before, wall, answer.split(b"\r\n", 1)[0].decode()


def main():
    port, pid = int(sys.argv[1]), int(sys.argv[2])
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 1_000_000
    print(f"{'chunk':>8} {'wire bytes':>11} {'cpu s':>7} {'wall s':>7}  answer")
    for piece in (1, 64, 65536):
        cpu, wall, status = run(port, pid, size, piece)
        print(f"{piece:>8} {len(chunked(size, piece)):>11} {cpu:>7.2f} {wall:>7.2f}  {status}")


if __name__ == "__main__":
    main()
