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

EXTRA_PACKAGES="zip unzip curl time python3" scripts/install-deps.sh >&2
BUILD="${BUILD:-build-bench}"
# A build folder that exists keeps its settings (BUILD=build reuses a test build as it is).
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF > /dev/null
cmake --build "$BUILD" -j2 --target wsctl profile_peer > /dev/null

work="$(mktemp -d)"
peer=""
cleanup() {
  [ -n "$peer" ] && kill "$peer" 2>/dev/null && wait "$peer" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# ---- the folder: 4000 small text files in 40 folders, 4 large ones; DFM-like text (rules,
# coordinates, drill tables), so it packs the way such profiles do.
python3 - "$work/src/bench-profile" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(20261213)
def rules(n):
    out = []
    for i in range(n):
        kind = rnd.choice(("trace", "space", "drill", "ring", "mask", "silk", "edge", "via"))
        out.append("rule %s_%04d layer=L%d min=%d max=%d unit=um net=N%05d\n" % (
            kind, i, rnd.randint(1, 12), rnd.randrange(50, 400, 5), rnd.randrange(400, 9000, 25), rnd.randint(0, 20000)))
    return "".join(out)
def coords(size):
    # Artwork draws in short moves on a grid: each point near the one before.
    out, total, x, y = [], 0, 250000, 200000
    while total < size:
        x = min(max(x + rnd.randrange(-2000, 2001, 250), 0), 500000)
        y = min(max(y + rnd.randrange(-2000, 2001, 250), 0), 400000)
        line = "X%06dY%06dD0%d*\n" % (x, y, rnd.choice((1, 1, 1, 2, 3)))
        out.append(line)
        total += len(line)
    return "".join(out)
small = 0
for d in range(40):
    folder = os.path.join(root, "rules", "group%02d" % d)
    os.makedirs(folder, exist_ok=True)
    for f in range(100):
        text = rules(rnd.randint(20, 90))
        small += len(text)
        with open(os.path.join(folder, "set%03d.rul" % f), "w") as out:
            out.write(text)
os.makedirs(os.path.join(root, "artwork"), exist_ok=True)
large = (50 * 1024 * 1024 - small) // 4
for n in range(4):
    with open(os.path.join(root, "artwork", "layer%d.gbr" % (n + 1)), "w") as out:
        out.write(coords(large))
PY
folder="$work/src/bench-profile"
files=$(find "$folder" -type f | wc -l)
bytes=$(du -sb "$folder" | cut -f1)

# ---- the server
"$BUILD/bench/profile_peer" "$work/peer.info" &
peer=$!
for _ in $(seq 100); do [ -s "$work/peer.info" ] && break; sleep 0.1; done
host=$(sed -n 's/^host=//p' "$work/peer.info")
ca=$(sed -n 's/^ca=//p' "$work/peer.info")
tenant=$(sed -n 's/^tenant=//p' "$work/peer.info")
token=$(sed -n 's/^token=//p' "$work/peer.info")
export USER_MANAGEMENT_SERVICE="$host" TND_SERVICE_HOST="$host" FABNET_M2M_HOST="$host" PCB_QUARIX_SERVICE_HOST="$host"
export TND_SERVICE_CA_FILE="$ca"
# The sign-in page redirects at once; following it reaches the library's loopback listener.
export BROWSER="curl -s -L --cacert $ca -o /dev/null"
export GEN_LOG_FILE="$work/wsctl.log" GEN_TMP_DIR="$work/tmp"
mkdir -p "$work/tmp"
api="https://$host/vez/api/v1/adm-mgr/profiles/$tenant"

rss() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1"; }
wall() { # "Elapsed (wall clock) time (h:mm:ss or m:ss): 0:01.23" -> seconds
  sed -n 's/.*Elapsed (wall clock).*: //p' "$1" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }'
}
json() { python3 -c 'import json,sys; d=json.load(sys.stdin); d=d[0] if isinstance(d,list) else d; print(d'"$1"')'; }
now() { date +%s.%N; }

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
three() { awk -v s="$1" 'BEGIN { printf "%.3f", s }'; }
lib_up_call=$(three "$lib_up_call"); lib_up_transfer=$(three "$lib_up_transfer"); lib_down=$(three "$lib_down")

# ---- baseline: the same steps with zip, curl and unzip
t0=$(now)
ticket=$(curl -sf --cacert "$ca" -X POST -d '' -H "Authorization: Bearer $token" -H "dfmProfileContentType: application/zip" \
  -H "dfmProfileFileNameWithExtension: bench-base.zip" -H "dfmProfileName: bench-base" "$api/uploadPresignedUrl")
(cd "$work/src" && /usr/bin/time -v -o "$work/zip.time" zip -qr "$work/bench-base.zip" bench-profile)
put_url=$(echo "$ticket" | json '["presignedUrlForDfmProfileUpload"]["presignedUrl"]')
headers=()
while IFS= read -r h; do headers+=(-H "$h"); done < <(echo "$ticket" | python3 -c '
import json, sys
for h in json.load(sys.stdin)["presignedUrlForDfmProfileUpload"]["urlHeaders"]:
    print("%s: %s" % (h["headerName"], h["headerValue"]))')
/usr/bin/time -v -o "$work/curl-up.time" curl -sf --cacert "$ca" -T "$work/bench-base.zip" "${headers[@]}" "$put_url" > /dev/null
t1=$(now)
id=$(echo "$ticket" | json '["dfmProfileId"]')
get_url=$(curl -sf --cacert "$ca" -H "Authorization: Bearer $token" "$api/$id/$tenant/downloadPresignedUrl" \
  | json '["presignedUrlForDfmProfileDownload"]')
/usr/bin/time -v -o "$work/curl-down.time" curl -sf --cacert "$ca" -o "$work/base.zip" "$get_url"
mkdir -p "$work/base-out"
/usr/bin/time -v -o "$work/unzip.time" unzip -q "$work/base.zip" -d "$work/base-out"
t2=$(now)
diff -r "$folder" "$work/base-out/bench-profile" > /dev/null || { echo "baseline round trip: files differ" >&2; exit 1; }
base_zip=$(stat -c %s "$work/bench-base.zip")
base_up=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
base_down=$(awk -v a="$t1" -v b="$t2" 'BEGIN { printf "%.3f", b - a }')
max() { [ "$1" -ge "$2" ] && echo "$1" || echo "$2"; }
base_up_rss=$(max "$(rss "$work/zip.time")" "$(rss "$work/curl-up.time")")
base_down_rss=$(max "$(rss "$work/curl-down.time")" "$(rss "$work/unzip.time")")
lib_up_rss=$(rss "$work/lib-up.time")
lib_down_rss=$(rss "$work/lib-down.time")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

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
