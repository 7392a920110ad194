#!/usr/bin/env bash
# Builds every libFuzzer target with Clang (ASan + UBSan) and runs each for
# SECONDS seconds (default 60) on its corpus in fuzz/corpus/<target>/.
#   scripts/fuzz.sh [seconds] [target ...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
shift || true
build="$root/build-fuzz"
"$root/scripts/install-deps.sh" --test
command -v clang++-14 >/dev/null || apt-get install -y -qq clang libclang-rt-14-dev
CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARNWICK_FUZZ=ON -DTARNWICK_SANITIZE=ON -DTARNWICK_TESTS=OFF >/dev/null
targets=("$@")
if ((${#targets[@]} == 0)); then
    for f in "$root"/fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
cmake --build "$build" --target "${targets[@]}"
status=0
for t in "${targets[@]}"; do
    seeds="$root/fuzz/corpus/${t%_fuzz}"
    work="$build/corpus/$t"  # new inputs land here, not in the repository
    mkdir -p "$seeds" "$work"
    echo "== $t (${seconds}s)"
    if ! (cd "$build" && "./$t" -max_total_time="$seconds" -print_final_stats=1 "$work" "$seeds" 2>&1 | tail -n 12); then
        status=1
    fi
done
exit $status
