#!/usr/bin/env python3
"""Fill a Tarnwick database with N orders of realistic text, fast.

    scale_seed.py --db tarnwick.db --uploads uploads --orders 100000 [--email admin@example.com]

The server must have created the tables and the administrator already (one
start on the empty database does both) and must not be running: every row
goes in with one transaction.

The data set is fixed by --seed and the day it runs on: about 35 % new, 35 %
in progress, 30 % completed; names with accents, apostrophes and ampersands;
phones in several national forms; e-mails on most orders; descriptions of
50 to 400 bytes, some over two lines, some with characters that need
escaping (<, >, &, quotes); due dates on most orders; created_at spread
over the two years before today. Every description has a one-in-four
chance of the word COMMON_WORD; the customer name RARE_WORD appears about
once in 20,000 orders (at least once). The detail-page target, the middle
order, has four attachments; about one order in a hundred has one to three.
Every attachment has its file in --uploads, as an upload would leave it.

Prints one line of shell assignments: target=<id> orders=<n> attachments=<n>
common=<word> rare=<word>.
"""
import argparse
import datetime
import os
import random
import sqlite3
import sys
import uuid

COMMON_WORD = "varnish"
RARE_WORD = "zeppelin"

FIRST = ["Anna", "Ben", "Carla", "Dmitri", "Elif", "Farid", "Greta", "Hugo", "Inès", "Jonas", "Kaito",
         "Lena", "Marek", "Nora", "Oskar", "Priya", "Quinn", "Rosa", "Sven", "Tara", "Zoë", "Łukasz",
         "Søren", "José", "Aoife", "Björn", "Chloé", "Dário", "Ewa", "Françoise"]
LAST = ["Whitfield", "O'Brien", "Nakamura", "Schmidt", "Álvarez", "Kowalski", "Dubois", "Okafor",
        "Lindqvist", "Moreau", "Haddad", "Petrov", "Brennan", "Castillo", "Müller", "Nørgaard",
        "D'Angelo", "Weiß", "Ó Súilleabháin", "van der Berg", "Şahin", "Jovanović", "Keller", "Ramírez"]
COMPANY = ["& Sons", "Ltd.", "GmbH", "<Workshop>", "Joinery", "Metalworks", "\"Fine\" Frames", "& Co. KG",
           "Bau AG", "S.à r.l."]
MAIL_HOSTS = ["example.com", "example.org", "mail.example.net", "werkstatt.example", "example.co.uk"]
ITEMS = ["oak dining table", "steel gate", "bookshelf", "kitchen cabinet doors", "garden bench",
         "bicycle frame", "picture frames", "staircase railing", "window shutters", "workbench",
         "walnut desk", "copper lamp", "display case", "chair", "boat trailer hitch", "wardrobe",
         "front door", "balcony railing", "cellar shelving", "rocking horse"]
DETAILS = ["sand and refinish with matte lacquer", "weld the broken hinge & repaint",
           "replace 3 slats, match the original stain", "measure on site before cutting",
           "customer supplies the glass (4 mm)", "powder coat RAL 7016", "use reclaimed timber if available",
           "deliver after 5 pm only", "quote approved by phone; deposit paid",
           "tolerance < 0.5 mm on the joints", "label says \"fragile\" — pack twice",
           "check the customer's sketch in the attachments", "two coats, 24 h drying time between them",
           "the left door sticks > fix the runner", "price incl. 19 % VAT, cash on collection",
           "Größe 120 × 80 cm, Kanten gebrochen", "brass screws only, no stainless",
           "call before delivery: the lift is small", "keep the old handles <antique>",
           "rust on the lower frame, sandblast & prime"]
COMMON_DETAILS = ["finish with clear " + COMMON_WORD, "two coats of dark " + COMMON_WORD,
                  "strip the old " + COMMON_WORD + " first", COMMON_WORD + " to match the sample"]


def phone(rng):
    n = rng.randrange
    return rng.choice([
        lambda: f"+49 30 {n(1000000, 9999999)}",
        lambda: f"+49 (0)171 {n(100, 999)} {n(1000, 9999)}",
        lambda: f"0{n(151, 179)}/{n(1000000, 9999999)}",
        lambda: f"030-{n(100000, 999999)}",
        lambda: f"+44 20 {n(1000, 9999)} {n(1000, 9999)}",
        lambda: f"(0{n(20, 99)}) {n(100, 999)}-{n(1000, 9999)}",
        lambda: f"+1 555.{n(100, 999)}.{n(1000, 9999)}",
        lambda: f"{n(100, 999)} {n(100, 999)} {n(1000, 9999)}",
        lambda: f"+33 6 {n(10, 99)} {n(10, 99)} {n(10, 99)} {n(10, 99)}",
    ])()


def ascii_local(text):
    table = str.maketrans({"ä": "ae", "ö": "oe", "ü": "ue", "ß": "ss", "é": "e", "è": "e", "ë": "e", "á": "a",
                           "à": "a", "í": "i", "ó": "o", "ø": "o", "ł": "l", "ş": "s", "ć": "c", "ç": "c",
                           "ñ": "n", "'": "", " ": "", "<": "", ">": "", "&": "", "\"": "", ".": ""})
    return text.lower().translate(table).encode("ascii", "ignore").decode()


def cap(text):
    return text[:1].upper() + text[1:]


def description(rng, size):
    """Sentences until the text is `size` bytes long (50 to 400), cut at a word."""
    text = cap(rng.choice(ITEMS)) + ": " + rng.choice(DETAILS) + "."
    if rng.random() < 0.25:
        text += " " + cap(rng.choice(COMMON_DETAILS)) + "."
    for detail in rng.sample(DETAILS, len(DETAILS)):
        if len(text.encode()) >= size:
            break
        text += ("\n" if rng.random() < 0.08 else " ") + cap(detail) + "."
    while len(text.encode()) > 400:
        text = text[: text.rfind(" ")]
    return text


def order_row(rng, i, n, user_id, today):
    first, last = rng.choice(FIRST), rng.choice(LAST)
    name = f"{first} {last}"
    if rng.random() < 0.25:
        name += " " + rng.choice(COMPANY)
    if i % 20011 == min(137, n - 1):
        name = f"{first} {cap(RARE_WORD)} Ltd."
    tel = phone(rng) if rng.random() < 0.8 else None
    mail = None
    if rng.random() < 0.65:
        mail = f"{ascii_local(first)}.{ascii_local(last)}{rng.randrange(1, 99)}@{rng.choice(MAIL_HOSTS)}"
    desc = description(rng, rng.randint(50, 400))
    r = rng.random()
    status = "new" if r < 0.35 else ("wip" if r < 0.70 else "completed")
    # Spread over the two years before today, oldest first as ids grow.
    created = datetime.datetime.combine(today, datetime.time(7, 0)) - datetime.timedelta(days=730)
    created += datetime.timedelta(seconds=int(730 * 86400 * i / n) + rng.randrange(0, 3600))
    due = None
    if rng.random() < 0.85:
        if status == "completed":
            due = created.date() + datetime.timedelta(days=rng.randint(3, 60))
        else:
            due = max(created.date(), today + datetime.timedelta(days=rng.randint(-20, 90)))
    stamp = created.strftime("%Y-%m-%d %H:%M:%S")
    updated = (created + datetime.timedelta(hours=rng.randint(0, 72))).strftime("%Y-%m-%d %H:%M:%S")
    return (name, tel, mail, desc, due.isoformat() if due else None, status, user_id, stamp, updated)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--db", required=True)
    ap.add_argument("--uploads", required=True)
    ap.add_argument("--orders", type=int, required=True)
    ap.add_argument("--email", default="admin@example.com", help="the existing user who creates the orders")
    ap.add_argument("--seed", type=int, default=20261217)
    a = ap.parse_args()
    if a.orders < 1:
        ap.error("--orders must be at least 1")

    con = sqlite3.connect(a.db, timeout=10)
    con.execute("PRAGMA foreign_keys = ON")
    row = con.execute("SELECT id FROM users WHERE email = ?", (a.email,)).fetchone()
    if row is None:
        sys.exit(f"scale_seed: no user with e-mail {a.email!r} (start the server once first)")
    user_id = row[0]
    if con.execute("SELECT COUNT(*) FROM orders").fetchone()[0]:
        sys.exit("scale_seed: the database has orders already")

    rng = random.Random(a.seed)
    today = datetime.date.today()
    n = a.orders
    os.makedirs(a.uploads, exist_ok=True)
    attachments = 0
    with con:
        con.executemany(
            "INSERT INTO orders (customer_name, customer_phone, customer_email, job_description, due_date, status,"
            " created_by, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            (order_row(rng, i, n, user_id, today) for i in range(n)))
        first_id = con.execute("SELECT MIN(id) FROM orders").fetchone()[0]
        target = first_id + n // 2
        # The target's name and fields are fixed so that its page has every part.
        con.execute(
            "UPDATE orders SET customer_name = ?, customer_phone = ?, customer_email = ?, job_description = ?,"
            " due_date = ?, status = 'wip' WHERE id = ?",
            ("Greta O'Brien & Sons", "+44 1632 960123", "greta.obrien@example.com",
             "Oak dining table: sand & refinish <matte>.\nCustomer's sketch attached; deliver after 5 pm.",
             (today + datetime.timedelta(days=9)).isoformat(), target))
        owners = [target] * 4
        for k in range(max(1, n // 100)):
            order_id = first_id + rng.randrange(n)
            if order_id != target:
                owners += [order_id] * rng.randint(1, 3)
        names = ["Customer's sketch.pdf", "photo front.jpg", "quote & terms.png", "Maße <final>.txt"]
        exts = ["pdf", "jpg", "png", "txt", "docx", ""]
        rows = []
        for k, order_id in enumerate(owners):
            ext = exts[k % len(exts)] if k >= 4 else names[k].rsplit(".", 1)[1]
            stored = str(uuid.UUID(int=rng.getrandbits(128), version=4)) + (f".{ext}" if ext else "")
            original = names[k] if k < 4 else f"scan {k}" + (f".{ext}" if ext else "")
            path = os.path.join(a.uploads, stored)
            with open(path, "wb") as f:
                f.write(rng.randbytes(1024 + 256 * (k % 16)))
            os.chmod(path, 0o600)
            uploaded = (datetime.datetime.combine(today, datetime.time(9, 0))
                        - datetime.timedelta(days=30, minutes=len(owners) - k)).strftime("%Y-%m-%d %H:%M:%S")
            rows.append((order_id, stored, original, user_id, uploaded))
        con.executemany(
            "INSERT INTO attachments (order_id, filename, original_name, uploaded_by, uploaded_at)"
            " VALUES (?, ?, ?, ?, ?)", rows)
        attachments = len(rows)
    con.close()
    print(f"target={target} orders={n} attachments={attachments} common={COMMON_WORD} rare={RARE_WORD}")


if __name__ == "__main__":
    main()
