#!/usr/bin/env bash
# P1: 200 sequential small tenant queries through the flat C API, each on a
# new connection, beside curl sending the same requests to the same embedded
# sandbox in the same run (Connection: close, TLS 1.2, sessions resumed).
# usage: bench/p1_small_queries.sh [BUILD_DIR] [COUNT] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
count=${2:-200}
runs=${3:-3}
exe=$build/bench/p1_small_queries
[ -x "$exe" ] || { echo "build the target p1_small_queries first ($exe)" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is needed for the anchor" >&2; exit 1; }

log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT
export GEN_LOG_FILE=$log/host.log
for i in $(seq 1 "$runs"); do
  echo "--- run $i of $runs"
  # Sign-in listens on the fixed port 8888: another run on this machine may hold it for a moment.
  for attempt in 1 2 3 4 5; do
    "$exe" "$count" "${QUERY:-customers}" && break
    echo "attempt $attempt failed; retrying" >&2
    sleep 5
  done
done
