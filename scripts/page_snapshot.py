#!/usr/bin/env python3
"""Answers of a server binary to a fixed set of requests, written to a folder,
so that two builds can be compared byte for byte (a change that should not
change behaviour leaves `diff -r` of two snapshots empty).

    scripts/page_snapshot.py fixture BINARY FIXTURE_DIR   # make the data once
    scripts/page_snapshot.py take BINARY FIXTURE_DIR OUT  # answers of BINARY
    diff -r OUT_A OUT_B

The fixture is made through the server's own pages (orders of every kind,
awkward texts, attachments, users); `take` starts BINARY on a fresh copy of
it, so both binaries see the same rows and timestamps. Headers that change
from run to run (Date, the session id, the job sheet's print time) are
masked.
"""
import http.client
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

ADMIN_EMAIL = "admin@example.com"
ADMIN_PASSWORD = "snapshot-password"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Server:
    def __init__(self, binary, workdir):
        self.port = free_port()
        env = dict(os.environ)
        env.update({
            "DATABASE_URL": "sqlite://" + os.path.join(workdir, "tarnwick.db"),
            "UPLOAD_DIR": os.path.join(workdir, "uploads"),
            "BIND_ADDR": f"127.0.0.1:{self.port}",
            "ADMIN_EMAIL": ADMIN_EMAIL,
            "ADMIN_PASSWORD": ADMIN_PASSWORD,
            "NO_COLOR": "1",
            "TZ": "UTC",
            "SHOP_NAME": "Snapshot & Sons",
        })
        self.log = open(os.path.join(workdir, "server.log"), "wb")
        self.proc = subprocess.Popen([binary], cwd=workdir, env=env, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.time() + 30
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return
            except OSError:
                if self.proc.poll() is not None:
                    raise SystemExit(f"server exited with {self.proc.returncode}; see {self.log.name}")
                time.sleep(0.05)
        raise SystemExit("server did not start")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


class Client:
    def __init__(self, port):
        self.port = port
        self.cookie = None

    def request(self, method, path, body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        h = dict(headers or {})
        if self.cookie:
            h["Cookie"] = self.cookie
        conn.request(method, path, body=body, headers=h)
        res = conn.getresponse()
        data = res.read()
        for k, v in res.getheaders():
            if k.lower() == "set-cookie":
                m = re.match(r"id=([^;]*)", v)
                if m:
                    self.cookie = f"id={m.group(1)}" if m.group(1) else None
        conn.close()
        return res, data

    def form(self, path, fields):
        body = urllib.parse.urlencode(fields)
        return self.request("POST", path, body, {"Content-Type": "application/x-www-form-urlencoded"})

    def upload(self, order_id, files):
        boundary = "snapshotboundary1234"
        parts = []
        for name, content in files:
            parts.append(f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{name}\"\r\n"
                         f"Content-Type: application/octet-stream\r\n\r\n".encode() + content + b"\r\n")
        body = b"".join(parts) + f"--{boundary}--\r\n".encode()
        return self.request("POST", f"/orders/{order_id}/attachments", body,
                            {"Content-Type": f"multipart/form-data; boundary={boundary}"})

    def sign_in(self, email=ADMIN_EMAIL, password=ADMIN_PASSWORD):
        res, _ = self.form("/login", {"email": email, "password": password})
        assert res.status == 303, res.status


ORDERS = [
    dict(customer_name="Ada Lovelace", customer_phone="07490 174794", customer_email="ada@example.com",
         job_description="Repair the engine\nsecond line", due_date="2020-01-05"),
    dict(customer_name="O'Brien & Sons <b>", customer_phone="", customer_email="",
         job_description='Quote "this" & <that>', due_date=""),
    dict(customer_name="Müller", customer_phone="+44 7490 174794", customer_email="m@example.com",
         job_description="Polish: ß ẞ é", due_date="2099-12-31"),
    dict(customer_name="Zed", customer_phone="", customer_email="zed@example.com",
         job_description="tv with a cracked screen", due_date="2030-06-01"),
    dict(customer_name="  spaces  ", customer_phone="123", customer_email="",
         job_description="x", due_date="2025-13-40"),
]


def make_fixture(binary, fixture):
    if os.path.exists(fixture):
        shutil.rmtree(fixture)
    os.makedirs(fixture)
    server = Server(binary, fixture)
    try:
        c = Client(server.port)
        c.sign_in()
        for o in ORDERS:
            res, _ = c.form("/orders", o)
            assert res.status == 303, res.status
        c.form("/orders/2/status", {"status": "wip"})
        c.form("/orders/4/status", {"status": "completed"})
        c.form("/orders/5/update", dict(ORDERS[4], status="completed"))
        c.upload(1, [("report 1.pdf", b"%PDF-1.4 fake"), ("photo.JPG", b"\xff\xd8\xff fake"),
                     ("README", b"plain"), ("a.tar.gz", b"gz")])
        c.form("/admin/users", {"email": "staff@example.com", "name": "Staff <One>", "role": "user",
                                "password": "staff-password"})
    finally:
        server.stop()
    for name in ("server.log",):
        os.remove(os.path.join(fixture, name))


def dump(out, name, res, data):
    lines = [f"{res.status} {res.reason}"]
    for k, v in res.getheaders():
        if k.lower() == "date":
            v = "*"
        if k.lower() == "set-cookie":
            v = re.sub(r"id=[A-Za-z0-9_-]{22}", "id=*", v)
            v = re.sub(r"Expires=[^;]*", "Expires=*", v)
        lines.append(f"{k}: {v}")
    head = ("\n".join(lines) + "\n\n").encode()
    safe = re.sub(r"[^A-Za-z0-9_.-]+", "_", name).strip("_") or "root"
    with open(os.path.join(out, safe), "wb") as f:
        f.write(head + data)


def wire_cases():
    login = "POST /login HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n"
    body = "email=nobody&password=x"
    return [
        ("header_too_large", "GET /health HTTP/1.1\r\nHost: t\r\nX-Big: " + "a" * 17000 + "\r\n\r\n"),
        ("no_host", "GET /health HTTP/1.1\r\n\r\n"),
        ("two_hosts", "GET /health HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"),
        ("coding_not_chunked", login + "Transfer-Encoding: gzip\r\n\r\n" + body),
        ("coding_under_chunked", login + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n"),
        ("bad_request_line", "GET\r\n\r\n"),
        ("absolute_form", "GET http://t/health HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"),
        ("http10", "GET /health HTTP/1.0\r\n\r\n"),
        ("http10_keep_alive", "GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
                              "GET /health HTTP/1.0\r\n\r\n"),
        ("pipelined", "GET /health HTTP/1.1\r\nHost: t\r\n\r\n"
                      "HEAD /health HTTP/1.1\r\nHost: t\r\n\r\n"
                      "GET /nowhere HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"),
        ("chunked_form", login + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                         f"{len(body):x}\r\n{body}\r\n0\r\n\r\n"),
        ("unread_body", "GET /health HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello"
                        "GET /health HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"),
        ("expect_continue", login + f"Expect: 100-continue\r\nConnection: close\r\nContent-Length: {len(body)}"
                            "\r\n\r\n" + body),
    ]


def exchange(port, out, name, data):
    """Sends `data` on a connection of its own and writes what comes back
    until the server closes (or is silent for two seconds)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=2)
    got = b""
    try:
        s.sendall(data.encode())
        while True:
            piece = s.recv(65536)
            if not piece:
                break
            got += piece
    except OSError:
        pass
    finally:
        s.close()
    got = re.sub(rb"(?im)^Date: [^\r\n]*", b"Date: *", got)
    with open(os.path.join(out, re.sub(r"[^A-Za-z0-9_.-]+", "_", name)), "wb") as f:
        f.write(got)


def take(binary, fixture, out):
    if os.path.exists(out):
        shutil.rmtree(out)
    os.makedirs(out)
    work = tempfile.mkdtemp(prefix="snapshot-")
    try:
        shutil.copy(os.path.join(fixture, "tarnwick.db"), work)
        shutil.copytree(os.path.join(fixture, "uploads"), os.path.join(work, "uploads"))
        stored = sorted(os.listdir(os.path.join(work, "uploads")))
        server = Server(binary, work)
        try:
            anon = Client(server.port)
            c = Client(server.port)
            c.sign_in()
            n = 0

            def get(client, path, method="GET", label=None, **kw):
                nonlocal n
                n += 1
                res, data = client.request(method, path, **kw)
                dump(out, f"{n:03d}_{label or method + path}", res, data)
                return data

            for path in ["/health", "/login", "/", "/nowhere", "/orders/1"]:
                get(anon, path, label="anon" + path)
            pages = ["/", "/?status=new", "/?status=wip", "/?status=completed", "/?status=open",
                     "/?status=bogus", "/?status=", "/?q=ada", "/?q=%23", "/?q=1", "/?q=%231",
                     "/?q=tv&status=open", "/?q=nothing-matches", "/?q=M%C3%BCller", "/?status=new&status=wip",
                     "/?q=a&q=b", "/orders/new", "/orders", "/orders/abc", "/orders/99999",
                     "/admin/users", "/admin/users/new", "/admin/users/2/edit", "/admin/users/999/edit",
                     "/login", "/orders/1/attachments/abc/delete"]
            for i in range(1, 6):
                pages += [f"/orders/{i}", f"/orders/{i}/edit"]
            for path in pages:
                get(c, path)
            sheet = get(c, "/orders/1/print")
            del sheet
            page = get(c, "/")
            m = re.search(rb'href="(/assets/[^"]+)"', page)
            if m:
                get(c, m.group(1).decode(), label="stylesheet")
            get(c, "/", method="HEAD", label="HEAD_root")
            for name in stored:
                get(anon, "/uploads/" + name, label="anon_upload_" + name)
                get(c, "/uploads/" + name, label="upload_" + name)
            for path in ["/uploads/..", "/uploads/a%2Fb", "/uploads/00000000-0000-0000-0000-000000000000.pdf"]:
                get(c, path)
            # Refusals of the form decoders.
            forms = [
                ("/orders", "customer_name=x", "application/x-www-form-urlencoded"),
                ("/orders", "customer_name=x&job_description=y&customer_name=z", "application/x-www-form-urlencoded"),
                ("/orders", "customer_name=x&job_description=y", "text/plain"),
                ("/orders/1/status", "status=done", "application/x-www-form-urlencoded"),
                ("/orders/999/status", "status=new", "application/x-www-form-urlencoded"),
                ("/orders/1/update", "customer_name=Ada Lovelace&job_description=j&status=done",
                 "application/x-www-form-urlencoded"),
                ("/admin/users", "email=a@b&name=n&role=user&password=", "application/x-www-form-urlencoded"),
                ("/admin/users", "email=a@b&name=n", "application/x-www-form-urlencoded"),
                ("/orders/1/attachments", "x", "text/plain"),
                ("/login", "email=x", "application/x-www-form-urlencoded"),
            ]
            for path, body, ctype in forms:
                get(c, path, method="POST", label="POST" + path, body=body, headers={"Content-Type": ctype})
            get(anon, "/login", method="POST", label="anon_bad_login", body="email=nobody&password=x",
                headers={"Content-Type": "application/x-www-form-urlencoded"})
            for name in stored:
                get(c, "/uploads/" + name, method="HEAD", label="HEAD_upload_" + name)
            # The connection's own answers, byte for byte as they go out.
            for label, data in wire_cases():
                n += 1
                exchange(server.port, out, f"{n:03d}_wire_{label}", data)
        finally:
            server.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    # The sheet's print time is local now: not comparable between runs.
    for name in os.listdir(out):
        if "print" in name:
            path = os.path.join(out, name)
            with open(path, "rb") as f:
                data = f.read()
            data = re.sub(rb"Printed [^<]*", b"Printed *", data)
            with open(path, "wb") as f:
                f.write(data)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "fixture":
        make_fixture(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
    elif len(sys.argv) == 5 and sys.argv[1] == "take":
        take(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]), os.path.abspath(sys.argv[4]))
    else:
        print(__doc__)
        sys.exit(2)


if __name__ == "__main__":
    main()
