#!/usr/bin/env bash
# Runs every load scenario against a Release build on loopback and prints
# one table. Bounded: each wrk run lasts DURATION seconds (default 10).
#   bench/run.sh [build-dir]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${1:-$root/build-bench}")"
duration="${DURATION:-10}"
"$root/scripts/install-deps.sh" --bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=ON >/dev/null
cmake --build "$build" >/dev/null

work="$(mktemp -d)"
port=3901
nginx_port=3902
server_pid=""
nginx_pid=""
cleanup() {
    [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
    [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

(cd "$work" && NO_COLOR=1 TARNWICK_LOG=off ADMIN_EMAIL=admin@example.com ADMIN_PASSWORD=admin-password \
    BIND_ADDR=127.0.0.1:$port exec "$build/tarnwick" >"$work/server.log" 2>&1) &
server_pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done

base="http://127.0.0.1:$port"
cookie=$(curl -si -d 'email=admin%40example.com&password=admin-password' "$base/login" |
         sed -n 's/^Set-Cookie: id=\([^;]*\);.*/\1/p' | tr -d '\r')

# 200 orders, and order 1 with 5 attachments.
for i in $(seq 200); do
    curl -s -o /dev/null -H "Cookie: id=$cookie" \
        --data-urlencode "customer_name=Customer $i" --data-urlencode "customer_phone=+49 30 $i" \
        --data-urlencode "customer_email=c$i@example.com" --data-urlencode "job_description=Job $i: repair & <check>" \
        --data-urlencode "due_date=2026-0$(( i % 9 + 1 ))-1$(( i % 9 ))" "$base/orders"
done
for i in 1 2 3 4 5; do
    head -c 20000 /dev/urandom > "$work/f$i.pdf"
    curl -s -o /dev/null -H "Cookie: id=$cookie" -F "file=@$work/f$i.pdf" "$base/orders/1/attachments"
done

cat > "$work/nginx.conf" <<NGINX
worker_processes 2;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
    access_log off;
    server {
        listen 127.0.0.1:$nginx_port;
        location / { return 200 "ok"; }
    }
}
NGINX
nginx -c "$work/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
sleep 0.5

row() { # name, wrk output
    local rps p50 p99
    rps=$(echo "$2" | awk '/Requests\/sec/ {print $2}')
    p50=$(echo "$2" | awk '$1=="50%" {print $2}')
    p99=$(echo "$2" | awk '$1=="99%" {print $2}')
    printf '| %s | %s | %s | %s |\n' "$1" "$rps" "$p50" "$p99"
}
w() { wrk --latency -d "${duration}s" "$@" 2>&1; }

echo "| scenario | requests/s | p50 | p99 |"
echo "|---|---|---|---|"
row "nginx return 200 (64 conn)" "$(w -t2 -c64 "http://127.0.0.1:$nginx_port/")"
row "GET /health (64 conn)" "$(w -t2 -c64 "$base/health")"
row "GET / signed in, 200 orders (64 conn)" "$(COOKIE=$cookie w -t2 -c64 -s "$root/bench/cookie.lua" "$base/")"
row "GET /orders/1, 5 attachments (64 conn)" "$(COOKIE=$cookie w -t2 -c64 -s "$root/bench/cookie.lua" "$base/orders/1")"
row "POST /login (8 conn)" "$(w -t2 -c8 -s "$root/bench/login.lua" "$base/login")"
# /health while 8 connections flood the sign-in.
w -t1 -c8 -d "$((duration + 2))s" -s "$root/bench/login.lua" "$base/login" >/dev/null &
flood=$!
sleep 1
row "GET /health during sign-in flood (4 conn)" "$(w -t1 -c4 "$base/health")"
wait "$flood"
row "POST 1 MiB upload (4 conn)" "$(COOKIE=$cookie w -t1 -c4 -s "$root/bench/upload.lua" "$base/")"
echo
if [[ -x "$build/password_bench" ]]; then "$build/password_bench" --benchmark_min_time=2 2>/dev/null | tail -n +4; fi
