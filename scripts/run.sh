#!/usr/bin/env bash
# Builds a Release binary and starts the server with its defaults in the
# current working directory (tarnwick.db and uploads/ are created here).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF >/dev/null
cmake --build "$root/build"
exec "$root/build/tarnwick"
