#!/usr/bin/env bash
# Starts the server on a free local port with a fresh database and upload
# directory, runs the browser tests against it in Chromium, and stops it.
# Usage: tests/browser/run.sh path/to/tarnwick
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
server="${1:-}"
chromium="${CHROMIUM:-/usr/bin/chromium}"

fail() { echo "browser tests: $*" >&2; exit 1; }

[[ -n "$server" ]] || fail "usage: $0 path/to/tarnwick"
[[ -x "$server" ]] || fail "server binary not found or not executable: $server"
server="$(cd "$(dirname "$server")" && pwd)/$(basename "$server")"
command -v node >/dev/null || fail "node is not installed"
command -v curl >/dev/null || fail "curl is not installed"
[[ -x "$chromium" ]] || fail "Chromium not found at $chromium (apt-get install chromium)"
[[ -d "$here/node_modules/playwright-core" && -f "$here/node_modules/@picocss/pico/css/pico.min.css" \
    && -f "$here/node_modules/axe-core/axe.min.js" ]] \
    || fail "node_modules missing: run 'npm ci' in $here"

tmp="$(mktemp -d)"
pid=""
cleanup() {
    if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

port="$(node -e 'const s = require("net").createServer(); s.listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); });')"
base="http://127.0.0.1:$port"

# The server runs in the temp dir so that a stray .env elsewhere cannot reach it.
(
    cd "$tmp"
    exec env ADMIN_EMAIL=admin@example.com ADMIN_PASSWORD=admin-password \
        BIND_ADDR="127.0.0.1:$port" DATABASE_URL="sqlite://$tmp/t.db" UPLOAD_DIR="$tmp/uploads" \
        "$server"
) >"$tmp/server.log" 2>&1 &
pid=$!

for _ in $(seq 1 300); do
    if curl -fsS "$base/health" >/dev/null 2>&1; then break; fi
    if ! kill -0 "$pid" 2>/dev/null; then
        cat "$tmp/server.log" >&2
        fail "the server exited before it answered /health"
    fi
    sleep 0.1
done
curl -fsS "$base/health" >/dev/null 2>&1 || { cat "$tmp/server.log" >&2; fail "no answer on $base/health"; }

export BASE_URL="$base"
export SCREENSHOT_DIR="${SCREENSHOT_DIR:-$here/screenshots}"
export CHROMIUM="$chromium"
mkdir -p "$SCREENSHOT_DIR"

# The files share one server and run one after another, in name order: the
# first expects an empty order list.
status=0
(cd "$here" && node --test --test-concurrency=1 \
    01-sign-in.test.mjs 02-orders.test.mjs 03-attachments.test.mjs 04-admin.test.mjs \
    05-daily-loop.test.mjs 06-uploads.test.mjs 07-thumbnails.test.mjs) || status=$?

if [[ $status -ne 0 ]]; then
    echo "--- server log ---" >&2
    tail -n 50 "$tmp/server.log" >&2
fi
echo "screenshots: $SCREENSHOT_DIR"
exit "$status"
