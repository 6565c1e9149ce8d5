#!/usr/bin/env bash
# Profile download benchmark: one profile archive, made by `zip -r` of a 2004-file folder (2000 small
# rule files in 400 folders three levels deep, three 12 MiB files half random bytes, one rules file;
# 58.4 MiB, 26.4 MiB zipped) and uploaded once to bench/profile_peer, then downloaded RUNS times by the
# library (wsctl `profile download --view supplier`: the download call, the archive stored beside the
# target and unpacked into place) and by `curl -o` + `unzip` of the same archive from the same server,
# the two in turns (which goes first alternates).
#
# Ours: the call as wsctl times it inside its process (sign-in and sign-out left out), split at the
# library's return (transfer: until the last byte arrived; unpack: storing, unpacking and placing),
# and the growth of wsctl's resident memory during it (WSCTL_PEAK_MEMORY=1: peak restarted when the
# call begins). Anchor: the download-address request, curl -o and unzip, wall time (curl and unzip
# also each on their own, from /usr/bin/time -v), and the larger maximum resident set of curl and
# unzip. Goals: ours / anchor <= 1.2, growth <= 32 MB (MB here: 2^20 bytes, as in the other P3 script).
# Usage: bench/p3_download.sh [RUNS]   (default 3; BUILD=dir chooses the build folder)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"

. bench/p3_common.sh

name=bench-download
python3 bench/p3_profile_folder.py download "$work/src/$name"
folder="$work/src/$name"
files=$(find "$folder" -type f | wc -l)
bytes=$(du -sb "$folder" | cut -f1)
(cd "$work/src" && zip -qr "$work/$name.zip" "$name")
archive_bytes=$(stat -c %s "$work/$name.zip")

p3_start_peer
ticket=$(p3_ticket "$name" "$name.zip")
p3_put "$ticket" "$work/$name.zip" "$work/put.time"
id=$(echo "$ticket" | json '["dfmProfileId"]')

ours() { # run number
  local out="$work/lib-$1"
  WSCTL_PEAK_MEMORY=1 /usr/bin/time -v -o "$work/lib-$1.time" "$BUILD/cli/wsctl" --json --timeout 600 \
    profile download "Sandbox Fabrication Ltd" --view supplier --set "$name" --to "$out" \
    > "$work/lib-$1.json" 2> "$work/lib-$1.err" || { cat "$work/lib-$1.err" >&2; exit 1; }
  diff -r "$folder" "$out/$name" > /dev/null || { echo "library download: files differ" >&2; exit 1; }
  rm -rf "$out"
}
anchor() { # run number
  local out="$work/base-$1" t0 t1
  mkdir -p "$out"
  t0=$(now)
  p3_get "$id" "$work/base-$1.zip" "$work/curl-$1.time"
  /usr/bin/time -v -o "$work/unzip-$1.time" unzip -q "$work/base-$1.zip" -d "$out"
  t1=$(now)
  diff -r "$folder" "$out/$name" > /dev/null || { echo "anchor download: files differ" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }' > "$work/base-$1.seconds"
  rm -rf "$out" "$work/base-$1.zip"
}

printf 'profile folder: %s files, %s MB; archive (zip -r): %s MB\n' "$files" "$(mb "$bytes")" "$(mb "$archive_bytes")"
row() { printf '%-4s %8s %9s %6s   %-19s %-19s %10s %15s\n' "$@"; }
row run "ours s" "anchor s" ratio "ours: transfer" "anchor: curl" "growth MB" "peak RSS MB"
row "" "" "" "" "  + unpack s" "  + unzip s" "(<= 32)" "wsctl / anchor"
ratios=()
for run in $(seq "$runs"); do
  if [ $((run % 2)) -eq 1 ]; then ours "$run"; anchor "$run"; else anchor "$run"; ours "$run"; fi
  lib=$(json '["seconds"]' < "$work/lib-$run.json")
  base=$(cat "$work/base-$run.seconds")
  r=$(ratio "$lib" "$base")
  ratios+=("$r")
  base_rss=$(max "$(rss "$work/curl-$run.time")" "$(rss "$work/unzip-$run.time")")
  row "$run" "$(three "$lib")" "$base" "$r" \
    "$(three "$(json '["transferSeconds"]' < "$work/lib-$run.json")") + $(three "$(json '["unpackSeconds"]' < "$work/lib-$run.json")")" \
    "$(wall "$work/curl-$run.time") + $(wall "$work/unzip-$run.time")" \
    "$(mb "$(json '["peakGrowthBytes"]' < "$work/lib-$run.json")")" \
    "$(kib_mb "$(rss "$work/lib-$run.time")") / $(kib_mb "$base_rss")"
done
printf 'median ratio ours / anchor: %s (goal <= 1.20)\n' \
  "$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
