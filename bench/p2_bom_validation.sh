#!/usr/bin/env bash
# P2: validation of a 3,000-line BOM with a ~14 MB reply, end to end to the C
# records, beside Boost's read_json alone on the same bytes, in one run. The
# reply comes from a vireo-sandbox process (so the service's memory is not
# ours); peak memory of each side is taken by /usr/bin/time -v.
# usage: bench/p2_bom_validation.sh [BUILD_DIR] [LINES] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
lines=${2:-3000}
runs=${3:-3}
pipeline=$build/bench/p2_bom_validation
anchor=$build/bench/p2_read_json_anchor
sandbox=$build/sandbox/vireo-sandbox
for f in "$pipeline" "$anchor" "$sandbox"; do
  [ -x "$f" ] || { echo "build the targets p2_bom_validation p2_read_json_anchor vireo-sandbox first ($f)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (Debian package time)" >&2; exit 1; }

work=$(mktemp -d)
sandbox_pid=
cleanup() {
  [ -n "$sandbox_pid" ] && kill "$sandbox_pid" 2>/dev/null && wait "$sandbox_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$pipeline" --write-body "$work/reply.json" "$lines"
echo "reply body: $(stat -c %s "$work/reply.json") bytes for $lines lines"

"$sandbox" --port 0 --ca-out "$work/ca.pem" --reply POST '.*/matches' "$work/reply.json" > "$work/sandbox.out" &
sandbox_pid=$!
for _ in $(seq 1 100); do
  grep -q '^listening on ' "$work/sandbox.out" 2>/dev/null && break
  sleep 0.1
done
hostport=$(sed -n 's/^listening on //p' "$work/sandbox.out")
[ -n "$hostport" ] || { echo "the sandbox did not start" >&2; exit 1; }
export USER_MANAGEMENT_SERVICE=$hostport TND_SERVICE_HOST=$hostport FABNET_M2M_HOST=$hostport \
       PCB_QUARIX_SERVICE_HOST=$hostport TND_SERVICE_CA_FILE=$work/ca.pem GEN_LOG_FILE=$work/host.log

# Seconds and KiB from a /usr/bin/time -v report.
wall() { awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,t,":"); s=0; for(i=1;i<=n;i++) s=s*60+t[i]; print s}' "$1"; }
peak() { awk -F': ' '/Maximum resident set size/ {print $2}' "$1"; }

for i in $(seq 1 "$runs"); do
  echo "--- run $i of $runs"
  /usr/bin/time -v -o "$work/anchor.time" "$anchor" "$work/reply.json" | tee "$work/anchor.out"
  # Sign-in listens on the fixed port 8888: another run on this machine may hold it for a moment.
  for attempt in 1 2 3 4 5; do
    /usr/bin/time -v -o "$work/pipeline.time" "$pipeline" "$lines" > "$work/pipeline.out" && break
    echo "pipeline attempt $attempt failed; retrying" >&2
    sleep 5
  done
  cat "$work/pipeline.out"
  a_ms=$(sed -n 's/.*read_json \([0-9.]*\) ms.*/\1/p' "$work/anchor.out")
  p_ms=$(sed -n 's/.* \([0-9.]*\) ms in webservices__proxy_bom_validation.*/\1/p' "$work/pipeline.out")
  a_cpu=$(sed -n 's/.*(CPU \([0-9.]*\) ms).*/\1/p' "$work/anchor.out")
  p_cpu=$(sed -n 's/.*(CPU \([0-9.]*\) ms).*/\1/p' "$work/pipeline.out")
  a_kib=$(peak "$work/anchor.time"); p_kib=$(peak "$work/pipeline.time")
  awk -v a="$a_ms" -v p="$p_ms" -v ac="$a_cpu" -v pc="$p_cpu" -v ak="$a_kib" -v pk="$p_kib" -v aw="$(wall "$work/anchor.time")" \
      -v pw="$(wall "$work/pipeline.time")" 'BEGIN {
    printf "  time : pipeline %8.1f ms   anchor read_json %8.1f ms   ratio %.2fx (target <= 1.0x)\n", p, a, p / a
    printf "  CPU  : pipeline %8.1f ms   anchor read_json %8.1f ms   ratio %.2fx (all threads of each process)\n", pc, ac, pc / ac
    printf "  peak : pipeline %8d KiB  anchor            %8d KiB  ratio %.2fx (target <= 1.0x)\n", pk, ak, pk / ak
    printf "  whole processes (sign-in and start-up included): pipeline %.2f s, anchor %.2f s\n", pw, aw }'
done
