#!/usr/bin/env bash
# Peak memory of the server while 16 uploads of 2,000,000 bytes each run at
# once (ROUNDS times), read from /proc (VmHWM), plus the RSS after start.
# Loopback only; bounded by the uploads' count.
#   bench/upload_rss.sh path/to/tarnwick
set -euo pipefail
server="$(realpath "${1:?usage: $0 path/to/tarnwick}")"
rounds="${ROUNDS:-3}"
work="$(mktemp -d)"
port="${PORT:-3911}"
pid=""
cleanup() {
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

(cd "$work" && NO_COLOR=1 TARNWICK_LOG=off ADMIN_EMAIL=admin@example.com ADMIN_PASSWORD=admin-password \
    BIND_ADDR=127.0.0.1:$port exec "$server" >"$work/server.log" 2>&1) &
pid=$!
base="http://127.0.0.1:$port"
for _ in $(seq 100); do curl -sf "$base/health" >/dev/null && break; sleep 0.1; done
rss() { awk -v k="$1" '$1 == k":" {print $2}' "/proc/$pid/status"; }
echo "RSS after start: $(rss VmRSS) kB"

cookie=$(curl -si -d 'email=admin%40example.com&password=admin-password' "$base/login" |
         sed -n 's/^Set-Cookie: id=\([^;]*\);.*/\1/p' | tr -d '\r')
curl -s -o /dev/null -H "Cookie: id=$cookie" --data-urlencode "customer_name=C" \
    --data-urlencode "job_description=J" "$base/orders"
echo "RSS after a sign-in: $(rss VmRSS) kB (peak so far $(rss VmHWM) kB)"
head -c 2000000 /dev/urandom > "$work/photo.jpg"

for _ in $(seq "$rounds"); do
    uploads=()
    for _ in $(seq 16); do
        curl -s -o /dev/null -w '%{http_code}\n' -H "Cookie: id=$cookie" -F "file=@$work/photo.jpg" \
            "$base/orders/1/attachments" >>"$work/codes" &
        uploads+=($!)
    done
    wait "${uploads[@]}"
done
echo "answers: $(sort "$work/codes" | uniq -c | tr '\n' ' ')"
echo "RSS after the uploads: $(rss VmRSS) kB; peak: $(rss VmHWM) kB"
