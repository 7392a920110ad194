#!/usr/bin/env python3
"""A paced GET /health probe: the latency another client sees meanwhile.

    scale_probe.py PORT SECONDS [INTERVAL_MS] [keepalive|fresh]

Sends one request every INTERVAL_MS (default 10) for SECONDS, waiting for
each answer before the next (a monitor does not pile up requests), and
prints "n=<answers> p50=<ms> p99=<ms> max=<ms> errors=<n>". keepalive
(the default) reuses one connection, so the probe stays on whichever of
the server's I/O threads took it; fresh opens a connection per request,
so the probes land on the server's I/O threads in turn. A request that
fails (refused, reset, no answer within 30 s, not 200) counts as an error
and its time is left out of the percentiles.
"""
import math
import socket
import sys
import time

REQUEST = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: scale-probe\r\n\r\n"


def read_answer(sock):
    """Reads one answer; returns its status code."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            raise ConnectionError("closed before the header")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    status = int(lines[0].split()[1])
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = sock.recv(4096)
        if not chunk:
            raise ConnectionError("closed in the body")
        body += chunk
    return status


def connect(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def percentile(sorted_values, p):
    """Nearest rank: the smallest value that p % of the values do not exceed."""
    if not sorted_values:
        return 0.0
    return sorted_values[max(0, math.ceil(p / 100 * len(sorted_values)) - 1)]


def main():
    port = int(sys.argv[1])
    seconds = float(sys.argv[2])
    interval = float(sys.argv[3]) / 1000 if len(sys.argv) > 3 else 0.010
    mode = sys.argv[4] if len(sys.argv) > 4 else "keepalive"
    if mode not in ("keepalive", "fresh"):
        sys.exit("mode: keepalive or fresh")

    times, errors, sock = [], 0, None
    end = time.monotonic() + seconds
    next_at = time.monotonic()
    while True:
        now = time.monotonic()
        if now >= end:
            break
        if now < next_at:
            time.sleep(next_at - now)
        next_at = max(next_at + interval, time.monotonic())
        start = time.perf_counter()
        try:
            if sock is None:
                sock = connect(port)
            sock.sendall(REQUEST)
            status = read_answer(sock)
            elapsed = time.perf_counter() - start
            if status == 200:
                times.append(elapsed * 1000)
            else:
                errors += 1
        except (OSError, ValueError, IndexError):
            errors += 1
            if sock is not None:
                sock.close()
            sock = None
        if mode == "fresh" and sock is not None:
            sock.close()
            sock = None
    if sock is not None:
        sock.close()
    times.sort()
    print(f"n={len(times)} p50={percentile(times, 50):.2f} p99={percentile(times, 99):.2f} "
          f"max={(times[-1] if times else 0):.2f} errors={errors}")


if __name__ == "__main__":
    main()
