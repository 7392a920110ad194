#!/usr/bin/env bash
# Throughput, latency and memory of a Release server in one run, beside
# nginx on the same machine; prints one scenario table and one RSS table.
# Loopback only; bounded: each wrk run lasts DURATION seconds (default 10),
# a whole run about two minutes at the default. Every process it starts
# is ended by its pid on exit.
#   bench/run.sh                    builds build-bench (Release, benchmarks on)
#   bench/run.sh path/to/tarnwick   uses that binary (so does TARNWICK_BIN=...)
#   bench/run.sh path/to/build-dir  builds in that directory
# PORT (default 3901) and PORT+1 (nginx) must be free.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
duration="${DURATION:-10}"
port="${PORT:-3901}"
nginx_port=$((port + 1))
arg="${1:-${TARNWICK_BIN:-}}"

if [[ -n "$arg" && -f "$arg" ]]; then
    bin="$(realpath "$arg")"
    [[ -x "$bin" ]] || { echo "not executable: $bin" >&2; exit 1; }
    for tool in wrk nginx curl python3; do
        command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps.sh --bench)" >&2; exit 1; }
    done
else
    build="$(realpath -m "${arg:-$root/build-bench}")"
    "$root/scripts/install-deps.sh" --bench
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=ON >/dev/null
    nice cmake --build "$build" >/dev/null
    bin="$build/tarnwick"
fi

work="$(mktemp -d)"
server_pid=""
nginx_pid=""
helpers=()  # background wrk, curl and samplers
cleanup() {
    local p
    for p in "${helpers[@]}" "$server_pid" "$nginx_pid"; do
        [[ -n "$p" ]] && kill "$p" 2>/dev/null || true
    done
    for p in "$server_pid" "$nginx_pid"; do
        [[ -n "$p" ]] && wait "$p" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

for p in "$port" "$nginx_port"; do
    if (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
        echo "port $p on 127.0.0.1 is in use; set PORT" >&2
        exit 1
    fi
done
wait_up() { # url
    local _
    for _ in $(seq 100); do curl -sf -o /dev/null "$1" && return 0; sleep 0.1; done
    echo "nothing answers at $1" >&2
    exit 1
}

(cd "$work" && NO_COLOR=1 TARNWICK_LOG=off ADMIN_EMAIL=admin@example.com ADMIN_PASSWORD=admin-password \
    BIND_ADDR=127.0.0.1:$port exec "$bin" >"$work/server.log" 2>&1) &
server_pid=$!
base="http://127.0.0.1:$port"
wait_up "$base/health"

# ---- memory -------------------------------------------------------------
status_kib() { # field of /proc/PID/status, in KiB
    local key value _
    while read -r key value _; do
        [[ "$key" == "$1:" ]] && { echo "$value"; return; }
    done <"/proc/$server_pid/status"
    echo 0
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
rss_rows=()
rss_row() { rss_rows+=("$(printf '| %s | %s |' "$1" "$2")"); }

# The peak of one phase: reset the high-water mark to the current RSS
# ("5" in clear_refs) and read VmHWM after the phase. Where that is not
# allowed, a sampler reads VmRSS every 20 ms instead (it can miss a peak
# shorter than that).
peak_method=""
peak_start() {
    peak_from=$(status_kib VmRSS)
    if echo 5 2>/dev/null >"/proc/$server_pid/clear_refs" && (( $(status_kib VmHWM) <= peak_from + 64 )); then
        peak_method="VmHWM after clear_refs"
        return
    fi
    peak_method="VmRSS sampled every 20 ms"
    echo "$peak_from" >"$work/peak"
    (
        top=$peak_from
        while kill -0 "$server_pid" 2>/dev/null; do
            now=$(status_kib VmRSS)
            (( now > top )) && { top=$now; echo "$top" >"$work/peak"; }
            sleep 0.02
        done
    ) &
    sampler=$!
    helpers+=("$sampler")
}
peak_end() { # sets peak, in KiB
    if [[ "$peak_method" == VmHWM* ]]; then
        peak=$(status_kib VmHWM)
    else
        kill "$sampler" 2>/dev/null || true
        wait "$sampler" 2>/dev/null || true
        peak=$(cat "$work/peak")
    fi
    helpers=()
}

rss_row "after start" "$(mib "$(status_kib VmRSS)")"

sign_in() { # prints the session cookie's value
    curl -si -d 'email=admin%40example.com&password=admin-password' "$base/login" |
        sed -n 's/^Set-Cookie: id=\([^;]*\);.*/\1/p' | tr -d '\r'
}
# 20 sign-ins: 4 one after another, then two waves of 8 at once.
peak_start
cookie=$(sign_in)
for _ in 1 2 3; do sign_in >/dev/null; done
for _ in 1 2; do
    wave=()
    for _ in $(seq 8); do sign_in >/dev/null & wave+=($!); done
    wait "${wave[@]}"
done
peak_end
sleep 1
rss_row "after 20 sign-ins (4 in turn, 2 × 8 at once) and 1 s" "$(mib "$(status_kib VmRSS)") (peak during them $(mib "$peak"))"
[[ -n "$cookie" ]] || { echo "sign-in failed" >&2; exit 1; }

# ---- data ---------------------------------------------------------------
# 200 orders; order 1 gets 5 attachments of 20,000 bytes (the page scenario),
# order 2 one stored file of 2,000,000 bytes (the downloads), order 3 takes
# the uploads.
for i in $(seq 200); do
    curl -s -o /dev/null -H "Cookie: id=$cookie" \
        --data-urlencode "customer_name=Customer $i" --data-urlencode "customer_phone=+49 30 $i" \
        --data-urlencode "customer_email=c$i@example.com" --data-urlencode "job_description=Job $i: repair & <check>" \
        --data-urlencode "due_date=2026-0$(( i % 9 + 1 ))-1$(( i % 9 ))" "$base/orders"
done
for i in 1 2 3 4 5; do
    head -c 20000 /dev/urandom >"$work/f$i.pdf"
    curl -s -o /dev/null -H "Cookie: id=$cookie" -F "file=@$work/f$i.pdf" "$base/orders/1/attachments"
done
head -c 2000000 /dev/urandom >"$work/photo.jpg"
curl -s -o /dev/null -H "Cookie: id=$cookie" -F "file=@$work/photo.jpg" "$base/orders/2/attachments"
# The stored file's address is the link on its order's page.
download=$(curl -s -H "Cookie: id=$cookie" "$base/orders/2" | grep -o 'href="/uploads/[^"]*"' | head -n 1 | cut -d'"' -f2)
[[ -n "$download" ]] || { echo "no link to the stored file on /orders/2" >&2; exit 1; }

# ---- peaks under many large bodies --------------------------------------
peak_start
: >"$work/codes"
uploads=()
for _ in $(seq 16); do
    curl -s -o /dev/null -w '%{http_code}\n' -H "Cookie: id=$cookie" -F "file=@$work/photo.jpg" \
        "$base/orders/3/attachments" >>"$work/codes" &
    uploads+=($!)
    helpers+=($!)
done
wait "${uploads[@]}"
peak_end
answers=$(sort "$work/codes" | uniq -c | awk '{printf "%s%s×%s", sep, $1, $2; sep=", "}')
rss_row "peak during 16 concurrent 2,000,000-byte uploads ($answers)" \
    "$(mib "$peak") (from $(mib "$peak_from"))"

peak_start
got=$(WAIT=2 python3 "$root/bench/download_rss.py" "$port" "id=$cookie" "$download" 64 "$server_pid")
peak_end
waiting=$(sed -n 's/^rss_waiting_kib=//p' <<<"$got")
complete=$(sed -n 's/.*complete=\([0-9]*\).*/\1/p' <<<"$got")
rss_row "peak during 64 concurrent downloads of it ($complete/64 complete; $(mib "$waiting") while they wait 2 s)" \
    "$(mib "$peak") (from $(mib "$peak_from"))"

# ---- throughput and latency ---------------------------------------------
cat >"$work/nginx.conf" <<NGINX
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
wait_up "http://127.0.0.1:$nginx_port/"

w() { wrk --latency -d "${duration}s" "$@" 2>&1 || true; }
# One wrk report as "requests/s p50 p99 errors", latencies in ms.
measure() {
    w "$@" | awk '
        function ms(v) {
            if (v ~ /us$/) return v * 0.001
            if (v ~ /ms$/) return v + 0
            if (v ~ /m$/)  return v * 60000
            if (v ~ /s$/)  return v * 1000
            return v + 0
        }
        /Requests\/sec/ { rps = $2 }
        $1 == "50%" { p50 = ms($2) }
        $1 == "99%" { p99 = ms($2) }
        /Non-2xx or 3xx/ { bad += $NF }
        /Socket errors/ { gsub(/,/, ""); bad += $4 + $6 + $8 + $10 }
        END { printf "%s %s %s %d\n", rps + 0, p50 + 0, p99 + 0, bad }'
}
rows=()
row() { # scenario, "rps p50 p99 errors", ratio text
    local rps p50 p99 bad
    read -r rps p50 p99 bad <<<"$2"
    rows+=("$(printf '| %s | %s | %s | %s | %s | %s |' "$1" \
        "$(awk -v x="$rps" 'BEGIN {
            s = sprintf("%.0f", x); if (x < 100) s = sprintf("%.1f", x)
            n = index(s, "."); i = (n ? n : length(s) + 1) - 3
            while (i > 1) { s = substr(s, 1, i - 1) "," substr(s, i); i -= 3 }
            print s }')" \
        "$(awk -v x="$p50" 'BEGIN { printf "%.2f", x }')" "$(awk -v x="$p99" 'BEGIN { printf "%.2f", x }')" \
        "$3" "$bad")")
}
ratio() { # two decimals, or two significant digits below 0.1
    awk -v a="$1" -v b="$2" 'BEGIN { if (b <= 0) { printf "n/a"; exit }
        r = a / b; printf (r >= 0.1 ? "%.2f" : "%.2g"), r }'
}

nginx_m=$(measure -t2 -c64 "http://127.0.0.1:$nginx_port/")
row "nginx \`return 200 \"ok\"\` (64 conn)" "$nginx_m" "reference"
idle_m=$(measure -t1 -c2 "$base/health")
row "GET /health, idle probe (1 thread, 2 conn)" "$idle_m" "baseline of stall_x"
health_m=$(measure -t2 -c64 "$base/health")
health_rps=${health_m%% *}
row "GET /health (64 conn)" "$health_m" "$(ratio "$health_rps" "${nginx_m%% *}") × nginx"
m=$(COOKIE=$cookie measure -t2 -c64 -s "$root/bench/cookie.lua" "$base/")
row "GET / signed in, 200 orders (64 conn)" "$m" "$(ratio "${m%% *}" "$health_rps") × /health"
m=$(COOKIE=$cookie measure -t2 -c64 -s "$root/bench/cookie.lua" "$base/orders/1")
row "GET /orders/1, 5 attachments (64 conn)" "$m" "$(ratio "${m%% *}" "$health_rps") × /health"
m=$(measure -t2 -c8 -s "$root/bench/login.lua" "$base/login")
row "POST /login (8 conn)" "$m" "$(ratio "${m%% *}" "$health_rps") × /health"
# /health while 8 connections flood the sign-in; the flood starts a second
# earlier and ends a second later.
w -t1 -c8 -d "$((duration + 2))s" -s "$root/bench/login.lua" "$base/login" >/dev/null &
flood=$!
helpers+=("$flood")
sleep 1
m=$(measure -t1 -c4 "$base/health")
wait "$flood"
helpers=()
read -r _ _ idle_p99 _ <<<"$idle_m"
read -r _ _ flood_p99 _ <<<"$m"
row "GET /health during a sign-in flood of 8 conn (4 conn)" "$m" "stall_x $(ratio "$flood_p99" "$idle_p99")"
m=$(COOKIE=$cookie ORDER=3 measure -t1 -c4 -s "$root/bench/upload.lua" "$base/")
row "POST 1 MiB upload (4 conn)" "$m" "$(ratio "${m%% *}" "$health_rps") × /health"

# The server gives its free heap back after a quiet second.
sleep 2
rss_row "after the whole run and 2 s" "$(mib "$(status_kib VmRSS)")"

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "$(date -u +%F), $(nproc) cores ($cpu), load average $(cut -d' ' -f1-3 /proc/loadavg) at the end;"
echo "wrk -d ${duration}s on the same cores; server $bin"
echo
echo "| scenario | requests/s | p50 ms | p99 ms | ratio | errors |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "| server memory (VmRSS) | MiB |"
echo "|---|---|"
printf '%s\n' "${rss_rows[@]}"
echo
echo "Peaks: $peak_method."
echo "ratio: requests/s against nginx (for /health) or against /health of the same run;"
echo "stall_x: p99 of /health during the flood over the idle probe's p99."

password_bench="$(dirname "$bin")/auth_password_bench"
if [[ -x "$password_bench" ]]; then
    echo
    "$password_bench" --benchmark_min_time=2 2>/dev/null | tail -n +4
fi
