#!/usr/bin/env bash
# The list, its open view, the search and an order's page at 200 to 100,000
# orders: latency at one connection, throughput at 16, bytes and time to the
# first byte of each page, the server's memory, and /health as another
# client sees it while others reload the whole list. Prints the tables.
# Loopback only; bounded: about 10 minutes at the default duration, every
# wrk run at most MAX_DURATION seconds. Every process it starts is ended by
# its pid on exit.
#   bench/scale.sh                    builds build-bench (Release, benchmarks on)
#   bench/scale.sh path/to/tarnwick   uses that binary (so does TARNWICK_BIN=...)
#   bench/scale.sh path/to/build-dir  builds in that directory
# Settings (environment):
#   SIZES="200 2000 20000 100000"  orders per round; each round has its own fresh database
#   HEALTH_SIZES="20000 100000"    the rounds that also probe /health under list reloads
#   DURATION=10                    seconds of each measurement
#   MAX_DURATION=60                upper bound of a 16-connection run of a slow page
#   CPUS=0,1                       the cores of the server, wrk, curl and the probes
#   PORT=3911                      must be free on 127.0.0.1
#   TTFB_RUNS=5                    curl fetches per page for the time to first byte
#   KEEP=1                         keep the scratch folder (databases, logs, wrk output)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sizes="${SIZES:-200 2000 20000 100000}"
health_sizes="${HEALTH_SIZES:-20000 100000}"
duration="${DURATION:-10}"
max_duration="${MAX_DURATION:-60}"
cpus="${CPUS:-0,1}"
port="${PORT:-3911}"
ttfb_runs="${TTFB_RUNS:-5}"
# A 100,000-order list takes seconds per answer under 16 connections;
# wrk's default of 2 s would count those answers as timeouts.
wrk_timeout=60s
email=admin@example.com
password=admin-password
arg="${1:-${TARNWICK_BIN:-}}"

if [[ -n "$arg" && -f "$arg" ]]; then
    bin="$(realpath "$arg")"
    [[ -x "$bin" ]] || { echo "not executable: $bin" >&2; exit 1; }
    for tool in wrk curl python3 taskset; do
        command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps.sh --bench)" >&2; exit 1; }
    done
else
    build="$(realpath -m "${arg:-$root/build-bench}")"
    "$root/scripts/install-deps.sh" --bench
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=ON >/dev/null
    nice cmake --build "$build" >/dev/null
    bin="$build/tarnwick"
fi
# The seeder needs Python's sqlite3 module.
python3 -c 'import sqlite3' 2>/dev/null || { echo "python3 has no sqlite3 module" >&2; exit 1; }

work="$(mktemp -d)"
server_pid=""
helpers=()  # background wrk, probes and samplers
stop_pid() { # TERM, up to 10 s for a clean stop, then KILL
    local pid=$1 _
    kill -0 "$pid" 2>/dev/null || return 0
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null || true
}
cleanup() {
    local p
    for p in "${helpers[@]}"; do [[ -n "$p" ]] && kill "$p" 2>/dev/null || true; done
    [[ -n "$server_pid" ]] && stop_pid "$server_pid"
    if [[ -n "${KEEP:-}" ]]; then echo "scratch kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "port $port on 127.0.0.1 is in use; set PORT" >&2
    exit 1
fi
base="http://127.0.0.1:$port"
pin() { taskset -c "$cpus" "$@"; }
say() { echo "scale: $*" >&2; }

start_server() { # folder; sets server_pid and start_ms
    local t0 _
    t0=$(date +%s%N)
    (cd "$1" && NO_COLOR=1 TARNWICK_LOG=warn ADMIN_EMAIL=$email ADMIN_PASSWORD=$password \
        BIND_ADDR=127.0.0.1:$port exec taskset -c "$cpus" "$bin" >>"$1/server.log" 2>&1) &
    server_pid=$!
    for _ in $(seq 600); do
        curl -sf -o /dev/null "$base/health" && { start_ms=$(( ($(date +%s%N) - t0) / 1000000 )); return 0; }
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "the server did not answer at $base/health; its log:" >&2
    cat "$1/server.log" >&2
    exit 1
}
stop_server() { stop_pid "$server_pid"; server_pid=""; }
clk_tck=$(getconf CLK_TCK)
cpu_ticks() { # the server's user + system time so far, in clock ticks
    local stat
    stat=$(<"/proc/$server_pid/stat")
    stat=${stat##*) }  # the fields after the command name
    awk '{ print $12 + $13 }' <<<"$stat"
}
# wrk leaves when its time is up, but the server still works through the
# requests it had accepted (16 lists of 100,000 orders are seconds of
# work): wait until it is idle, so that the next figure starts clean.
settle() {
    local before after _
    for _ in $(seq 120); do
        before=$(cpu_ticks)
        sleep 0.5
        after=$(cpu_ticks)
        (( after - before <= 2 )) && return 0
    done
    say "the server did not become idle within 60 s"
}

# ---- memory -------------------------------------------------------------
status_kib() { # field of /proc/PID/status, in KiB (or the plain count)
    local key value _
    while read -r key value _; do
        [[ "$key" == "$1:" ]] && { echo "$value"; return; }
    done <"/proc/$server_pid/status"
    echo 0
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
# The peak of one phase: reset the high-water mark to the current RSS ("5"
# in clear_refs) and read VmHWM after the phase; where that is refused,
# sample VmRSS every 20 ms (which can miss a shorter peak).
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

# ---- load ---------------------------------------------------------------
# One wrk report as "requests/s p50 p99 max answers errors", times in ms.
wrk_figures() {
    awk '
        function ms(v) {
            if (v ~ /us$/) return v * 0.001
            if (v ~ /ms$/) return v + 0
            if (v ~ /m$/)  return v * 60000
            if (v ~ /s$/)  return v * 1000
            return v + 0
        }
        /Requests\/sec/ { rps = $2 }
        $1 == "Latency" { max = ms($4) }
        $1 == "50%" { p50 = ms($2) }
        $1 == "99%" { p99 = ms($2) }
        / requests in / { n = $1 }
        /Non-2xx or 3xx/ { bad += $NF }
        /Socket errors/ { gsub(/,/, ""); bad += $4 + $6 + $8 + $10 }
        END { printf "%s %s %s %s %d %d\n", rps + 0, p50 + 0, p99 + 0, max + 0, n, bad }' "$1"
}
run_wrk() { # output file, seconds, wrk arguments...
    local out=$1 seconds=$2
    shift 2
    COOKIE=$cookie taskset -c "$cpus" wrk --latency --timeout "$wrk_timeout" -d "${seconds}s" \
        -s "$root/bench/cookie.lua" "$@" >"$out" 2>&1 || true
}
# The same in the background, as one process whose pid is $!.
start_wrk() { # output file, seconds, wrk arguments...
    local out=$1 seconds=$2
    shift 2
    COOKIE=$cookie taskset -c "$cpus" wrk --latency --timeout "$wrk_timeout" -d "${seconds}s" \
        -s "$root/bench/cookie.lua" "$@" >"$out" 2>&1 &
}
fmt_ms() {
    if awk -v x="$1" 'BEGIN { exit !(x >= 1000) }'; then fmt_int "$1"; return; fi
    awk -v x="$1" 'BEGIN { printf (x >= 100 ? "%.0f" : (x >= 10 ? "%.1f" : "%.2f")), x }'
}
fmt_int() { # thousands separated by commas
    awk -v x="$1" 'BEGIN {
        s = sprintf("%.0f", x); if (x < 100 && x != int(x)) s = sprintf("%.1f", x)
        n = index(s, "."); i = (n ? n : length(s) + 1) - 3
        while (i > 1) { s = substr(s, 1, i - 1) "," substr(s, i); i -= 3 }
        print s }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print 0 }'; }

sign_in() { # prints the session cookie's value
    pin curl -si -d "email=admin%40example.com&password=$password" "$base/login" |
        sed -n 's/^Set-Cookie: id=\([^;]*\);.*/\1/p' | tr -d '\r'
}

page_rows=()
mem_rows=()
health_rows=()
started=$(date +%s)

for n in $sizes; do
    dir="$work/$n"
    mkdir -p "$dir"
    say "$n orders: creating the database"
    # The first start makes the tables and the administrator; the orders go in
    # while no server runs, then the server starts on the full database.
    start_server "$dir"
    stop_server
    seeded=$(cd "$dir" && python3 "$root/bench/scale_seed.py" --db tarnwick.db --uploads uploads --orders "$n" --email "$email")
    target=$(sed -n 's/.*target=\([0-9]*\).*/\1/p' <<<"$seeded")
    common=$(sed -n 's/.*common=\([^ ]*\).*/\1/p' <<<"$seeded")
    rare=$(sed -n 's/.*rare=\([^ ]*\).*/\1/p' <<<"$seeded")
    start_server "$dir"
    cookie=$(sign_in)
    [[ -n "$cookie" ]] || { echo "sign-in failed at $n orders" >&2; exit 1; }
    threads=$(status_kib Threads)
    sleep 1
    rss_ready=$(status_kib VmRSS)

    # name | path | what a correct answer shows
    scenarios=(
        "list|/|/orders/$target\""
        "open view|/?status=open|/orders/$target\""
        "search, common word ($common)|/?q=$common|orders match"
        "search, rare word ($rare)|/?q=$rare|match"
        "order page, 4 attachments|/orders/$target|/uploads/"
    )
    for s in "${scenarios[@]}"; do
        IFS='|' read -r name path expect <<<"$s"
        say "$n orders: $name"
        # Time to first byte and to the last, bytes, rows: curl, one at a time.
        : >"$dir/curl"
        for _ in $(seq "$ttfb_runs"); do
            pin curl -s -o "$dir/page" -H "Cookie: id=$cookie" \
                -w '%{http_code} %{time_starttransfer} %{time_total} %{size_download}\n' "$base$path" >>"$dir/curl"
        done
        codes=$(cut -d' ' -f1 "$dir/curl" | sort -u | tr '\n' ' ')
        if [[ "$codes" != "200 " ]] || ! grep -q "$expect" "$dir/page"; then
            echo "$n orders, $name: answers $codes and the page lacks '$expect'" >&2
            exit 1
        fi
        ttfb=$(cut -d' ' -f2 "$dir/curl" | median)
        total=$(cut -d' ' -f3 "$dir/curl" | median)
        bytes=$(cut -d' ' -f4 "$dir/curl" | median)
        rows=$(fmt_int "$(grep -c '/edit">Edit</a></td>' "$dir/page" || true)")
        [[ "$path" == /orders/* ]] && rows="1 + $(grep -c 'href="/uploads/' "$dir/page" || true) files"

        settle
        ticks=$(cpu_ticks)
        run_wrk "$dir/wrk1" "$duration" -t1 -c1 "$base$path"
        settle
        ticks=$(( $(cpu_ticks) - ticks ))
        read -r _ p50 p99 _ answers1 errors1 <<<"$(wrk_figures "$dir/wrk1")"
        # The server also finished the request that was in flight when wrk
        # stopped: its time is in the ticks, so it counts as an answer here.
        cpu_ms=$(awk -v t="$ticks" -v hz="$clk_tck" -v n="$answers1" 'BEGIN { printf "%.3f", t * 1000 / hz / (n + 1) }')
        # Long enough for each of the 16 connections to get about two answers
        # even when the two cores deliver only half their pace: 32 single
        # answers' time. The answers still in flight at the end are not
        # counted, so a rate of slow pages is a little low.
        d16=$(awk -v p="$p50" -v d="$duration" -v m="$max_duration" \
            'BEGIN { t = int(32 * p / 1000 + 0.999); if (t < d) t = d; if (t > m) t = m; print t }')
        [[ "$path" == / ]] && peak_start
        run_wrk "$dir/wrk16" "$d16" -t2 -c16 "$base$path"
        if [[ "$path" == / ]]; then
            peak_end
            list_peak=$peak
            list_peak_from=$peak_from
        fi
        settle
        read -r rps16 _ p99_16 _ answers16 errors16 <<<"$(wrk_figures "$dir/wrk16")"
        page_rows+=("$(printf '| %s | %s | %s | %s | %s | %s | %s | %s (%s) | %s | %s | %s (%s, %s s) | %s |' \
            "$(fmt_int "$n")" "$name" "$rows" "$(fmt_int "$bytes")" \
            "$(fmt_ms "$(awk -v x="$ttfb" 'BEGIN { print x * 1000 }')")" \
            "$(fmt_ms "$(awk -v x="$total" 'BEGIN { print x * 1000 }')")" \
            "$(fmt_ms "$p50")" "$(fmt_ms "$p99")" "$(fmt_int "$answers1")" "$(fmt_ms "$cpu_ms")" \
            "$(fmt_int "$rps16")" "$(fmt_ms "$p99_16")" "$(fmt_int "$answers16")" "$d16" \
            "$((errors1 + errors16))")")
    done

    if [[ " $health_sizes " == *" $n "* ]]; then
        for loaders in 0 3 16; do
            say "$n orders: /health while $loaders clients reload the list"
            pids=()
            if (( loaders > 0 )); then
                threads_w=$(( loaders < 2 ? 1 : 2 ))
                # The reloads start a second before the probes and end a second after.
                start_wrk "$dir/load$loaders" $((duration + 2)) -t"$threads_w" -c"$loaders" "$base/"
                helpers+=($!)
                pids+=($!)
                sleep 1
            fi
            taskset -c "$cpus" python3 "$root/bench/scale_probe.py" "$port" "$duration" 10 keepalive >"$dir/probe-k" &
            helpers+=($!)
            probe_k=$!
            taskset -c "$cpus" python3 "$root/bench/scale_probe.py" "$port" "$duration" 10 fresh >"$dir/probe-f" &
            helpers+=($!)
            probe_f=$!
            wait "$probe_k" "$probe_f"
            ((${#pids[@]})) && wait "${pids[@]}"
            helpers=()  # all ended: none of these pids may be signalled again
            settle
            lists="-"
            if (( loaders > 0 )); then
                read -r _ _ _ _ lists load_errors <<<"$(wrk_figures "$dir/load$loaders")"
                (( load_errors == 0 )) || lists="$lists ($load_errors failed)"
            fi
            for mode in k f; do
                line=$(cat "$dir/probe-$mode")
                get() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$line"; }
                label=$([[ $mode == k ]] && echo "one kept connection" || echo "a new connection each")
                health_rows+=("$(printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |' \
                    "$(fmt_int "$n")" "$loaders" "$label" "$(fmt_ms "$(get p50)")" "$(fmt_ms "$(get p99)")" \
                    "$(fmt_ms "$(get max)")" "$(fmt_int "$(get n)")" "$lists" "$(get errors)")")
            done
        done
    fi

    # The server gives its free heap back after a quiet second.
    settle
    sleep 2
    rss_after=$(status_kib VmRSS)
    growth=$(awk -v p="$list_peak" -v f="$list_peak_from" 'BEGIN { printf "%.1f", (p - f) / 1024 / 16 }')
    warnings=$(grep -Eci 'warn|error' "$dir/server.log" || true)
    mem_rows+=("$(printf '| %s | %s | %s | %s | %s (from %s; %s per list) | %s | %s |' \
        "$(fmt_int "$n")" "$(fmt_int "$start_ms")" "$threads" "$(mib "$rss_ready")" "$(mib "$list_peak")" \
        "$(mib "$list_peak_from")" "$growth" "$(mib "$rss_after")" "$warnings")")
    stop_server
    [[ -n "${KEEP:-}" ]] || rm -rf "$dir"
done

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "$(date -u '+%F %H:%M') UTC, $(nproc --all) cores ($cpu), server and load on cores $cpus;"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end; DURATION ${duration} s; $(( $(date +%s) - started )) s in all;"
echo "server $bin"
echo
echo "| orders | page | rows | bytes | first byte ms | last byte ms | 1 conn p50 ms | p99 ms (answers) | CPU ms per answer | 16 conn req/s | p99 ms (answers, run) | errors |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${page_rows[@]}"
echo
echo "| orders | ready in ms | threads | RSS after sign-in MiB | peak under 16 lists MiB | RSS after the runs and 2 s MiB | warnings logged |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${mem_rows[@]}"
if ((${#health_rows[@]})); then
    echo
    echo "| orders | clients reloading / | /health probe (every 10 ms) | p50 ms | p99 ms | max ms | probes | lists served | probe errors |"
    echo "|---|---|---|---|---|---|---|---|---|"
    printf '%s\n' "${health_rows[@]}"
fi
echo
echo "first/last byte: curl's time_starttransfer/time_total, median of $ttfb_runs; 1 conn: wrk -t1 -c1 for $duration s;"
echo "CPU ms per answer: the server's user + system time during the 1-connection run over its answers;"
echo "16 conn: wrk -t2 -c16, at least $duration s and 32 times the 1-connection p50."
echo "Peaks: $peak_method, during the list's 16-connection run; per list: (peak - from) / 16."
