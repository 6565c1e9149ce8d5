#!/usr/bin/env bash
# Profile transfer benchmark: a 50 MB profile folder (thousands of small files and a few large ones)
# uploaded and downloaded through the library (wsctl), beside `zip -r` + `curl -T` and `curl -o` +
# `unzip` on the same folder against the same server (bench/profile_peer: the sandbox service in a
# process of its own, uploads processed at the first status poll).
#
# Library figures are the library calls as wsctl times them inside its process (sign-in and sign-out
# left out): upload = uploadSupplier minus the library's fixed 1 s pause before its first status poll
# (with the peer answering "COMPLETE" at that poll there is exactly one pause); "transfer" = from the
# call until the last byte reached the store (lists, ticket, packing, PUT). Download = the download
# call plus the unpack into place. Baseline figures include their two small REST requests (ticket,
# download address) made with curl. Peak memory: maximum resident set size from /usr/bin/time -v of
# the wsctl process, and of the larger of the baseline's two processes.
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/p3_common.sh

# ---- the folder: 4000 small text files in 40 folders, 4 large ones; DFM-like text (rules,
# coordinates, drill tables), so it packs the way such profiles do.
python3 bench/p3_profile_folder.py transfer "$work/src/bench-profile"
folder="$work/src/bench-profile"
files=$(find "$folder" -type f | wc -l)
bytes=$(du -sb "$folder" | cut -f1)

p3_start_peer

# ---- library: upload, then download as the same manufacturer (supplier view)
/usr/bin/time -v -o "$work/lib-up.time" "$BUILD/cli/wsctl" --json --timeout 600 \
  profile upload "$folder" > "$work/lib-up.json" 2> "$work/lib-up.err" || { cat "$work/lib-up.err" >&2; exit 1; }
/usr/bin/time -v -o "$work/lib-down.time" "$BUILD/cli/wsctl" --json --timeout 600 \
  profile download "Sandbox Fabrication Ltd" --view supplier --set bench-profile --to "$work/lib-out" \
  > "$work/lib-down.json" 2> "$work/lib-down.err" || { cat "$work/lib-down.err" >&2; exit 1; }
diff -r "$folder" "$work/lib-out/bench-profile" > /dev/null || { echo "library round trip: files differ" >&2; exit 1; }
lib_up_call=$(json '["seconds"]' < "$work/lib-up.json")
lib_up_transfer=$(json '["transferSeconds"]' < "$work/lib-up.json")
lib_zip=$(json '["archiveBytes"]' < "$work/lib-up.json")
lib_down=$(json '["seconds"]' < "$work/lib-down.json")
lib_up=$(awk -v s="$lib_up_call" 'BEGIN { printf "%.3f", s - 1.0 }')
lib_up_call=$(three "$lib_up_call"); lib_up_transfer=$(three "$lib_up_transfer"); lib_down=$(three "$lib_down")

# ---- baseline: the same steps with zip, curl and unzip
t0=$(now)
ticket=$(p3_ticket bench-base bench-base.zip)
(cd "$work/src" && /usr/bin/time -v -o "$work/zip.time" zip -qr "$work/bench-base.zip" bench-profile)
p3_put "$ticket" "$work/bench-base.zip" "$work/curl-up.time"
t1=$(now)
id=$(echo "$ticket" | json '["dfmProfileId"]')
p3_get "$id" "$work/base.zip" "$work/curl-down.time"
mkdir -p "$work/base-out"
/usr/bin/time -v -o "$work/unzip.time" unzip -q "$work/base.zip" -d "$work/base-out"
t2=$(now)
diff -r "$folder" "$work/base-out/bench-profile" > /dev/null || { echo "baseline round trip: files differ" >&2; exit 1; }
base_zip=$(stat -c %s "$work/bench-base.zip")
base_up=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
base_down=$(awk -v a="$t1" -v b="$t2" 'BEGIN { printf "%.3f", b - a }')
base_up_rss=$(max "$(rss "$work/zip.time")" "$(rss "$work/curl-up.time")")
base_down_rss=$(max "$(rss "$work/curl-down.time")" "$(rss "$work/unzip.time")")
lib_up_rss=$(rss "$work/lib-up.time")
lib_down_rss=$(rss "$work/lib-down.time")

printf 'profile folder: %s files, %.1f MB; archive: library %.1f MB, zip -r %.1f MB\n' "$files" \
  "$(awk -v b="$bytes" 'BEGIN { print b / 1048576 }')" "$(awk -v b="$lib_zip" 'BEGIN { print b / 1048576 }')" \
  "$(awk -v b="$base_zip" 'BEGIN { print b / 1048576 }')"
printf '%-10s %-34s %10s %14s %10s\n' "step" "what" "wall s" "peak RSS MB" ""
printf '%-10s %-34s %10s %14.1f\n' upload "library (call - 1 s pause)" "$lib_up" "$(awk -v k="$lib_up_rss" 'BEGIN { print k / 1024 }')"
printf '%-10s %-34s %10s\n' "" "  of which lists+ticket+pack+PUT" "$lib_up_transfer"
printf '%-10s %-34s %10s\n' "" "  whole call (with the pause)" "$lib_up_call"
printf '%-10s %-34s %10s %14.1f\n' "" "zip -r + curl -T (+ ticket)" "$base_up" "$(awk -v k="$base_up_rss" 'BEGIN { print k / 1024 }')"
printf '%-10s %-34s %10s %14s\n' "" "ratio library / baseline" "$(ratio "$lib_up" "$base_up")" "$(ratio "$lib_up_rss" "$base_up_rss")"
printf '%-10s %-34s %10s %14.1f\n' download "library (download + unpack)" "$lib_down" "$(awk -v k="$lib_down_rss" 'BEGIN { print k / 1024 }')"
printf '%-10s %-34s %10s %14.1f\n' "" "curl -o + unzip (+ address)" "$base_down" "$(awk -v k="$base_down_rss" 'BEGIN { print k / 1024 }')"
printf '%-10s %-34s %10s %14s\n' "" "ratio library / baseline" "$(ratio "$lib_down" "$base_down")" "$(ratio "$lib_down_rss" "$base_down_rss")"
printf 'wsctl processes (with sign-in and sign-out): upload %ss, download %ss wall\n' \
  "$(wall "$work/lib-up.time")" "$(wall "$work/lib-down.time")"
