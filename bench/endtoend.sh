#!/usr/bin/env bash
# The end-to-end benchmark: every rate idle and with both cores busy, 5 s each by default.
#   bench/endtoend.sh [SECONDS]      all rates (10000, 30000, 60000, 100000 frames/s)
#   bench/endtoend.sh target         the 60 s run at 30000 frames/s with both cores busy
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${RARO_BUILD_DIR:-$root/build}
ninja -C "$build" bench_endtoend >/dev/null
echo "uptime: $(uptime)"
if [[ "${1:-}" == target ]]; then
    exec "$build/bench/bench_endtoend" --seconds 60 --rates 30000 --hog on
fi
exec "$build/bench/bench_endtoend" --seconds "${1:-5}"
