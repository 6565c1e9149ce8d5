# shellcheck shell=bash
# Shared by the P3 profile benchmarks (sourced, not run): the build, a work folder removed on exit,
# the server (bench/profile_peer: the sandbox service in a process of its own, uploads processed at
# the first status poll, archives up to 64 MiB), the environment wsctl needs to use it, and the
# anchor's REST steps made with curl. Expects to be sourced from the repository's root.

EXTRA_PACKAGES="zip unzip curl time python3" scripts/install-deps.sh >&2
BUILD="${BUILD:-build-bench}"
# A build folder that exists keeps its settings (BUILD=build reuses a test build as it is).
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  launcher=()
  command -v ccache > /dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  generator=()
  command -v ninja > /dev/null && generator=(-G Ninja)
  cmake -S . -B "$BUILD" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF "${launcher[@]}" > /dev/null
fi
cmake --build "$BUILD" -j2 --target wsctl profile_peer > /dev/null

work="$(mktemp -d)"
peer=""
p3_cleanup() {
  [ -n "$peer" ] && kill "$peer" 2>/dev/null && wait "$peer" 2>/dev/null
  rm -rf "$work"
}
trap p3_cleanup EXIT

# ---- the server; sets host, ca, tenant, token and api, and points wsctl at it
p3_start_peer() {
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
}

# ---- figures
rss() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1"; }
wall() { # "Elapsed (wall clock) time (h:mm:ss or m:ss): 0:01.23" -> seconds
  sed -n 's/.*Elapsed (wall clock).*: //p' "$1" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }'
}
json() { python3 -c 'import json,sys; d=json.load(sys.stdin); d=d[0] if isinstance(d,list) else d; print(d'"$1"')'; }
now() { date +%s.%N; }
three() { awk -v s="$1" 'BEGIN { printf "%.3f", s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
max() { [ "$1" -ge "$2" ] && echo "$1" || echo "$2"; }
mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }  # bytes
kib_mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# ---- the anchor's steps, with curl
# The upload ticket of a new profile NAME whose file is FILE (a zip archive): its JSON.
p3_ticket() {
  curl -sf --cacert "$ca" -X POST -d '' -H "Authorization: Bearer $token" -H "dfmProfileContentType: application/zip" \
    -H "dfmProfileFileNameWithExtension: $2" -H "dfmProfileName: $1" "$api/uploadPresignedUrl"
}
# PUT of ARCHIVE to the address of TICKET with its headers; peak memory to TIME-FILE.
p3_put() {
  local ticket="$1" archive="$2" timefile="$3" url headers=()
  url=$(echo "$ticket" | json '["presignedUrlForDfmProfileUpload"]["presignedUrl"]')
  while IFS= read -r h; do headers+=(-H "$h"); done < <(echo "$ticket" | python3 -c '
import json, sys
for h in json.load(sys.stdin)["presignedUrlForDfmProfileUpload"]["urlHeaders"]:
    print("%s: %s" % (h["headerName"], h["headerValue"]))')
  /usr/bin/time -v -o "$timefile" curl -sf --cacert "$ca" -T "$archive" "${headers[@]}" "$url" > /dev/null
}
# The profile ID's file into ARCHIVE: its download address, then the GET; peak memory to TIME-FILE.
p3_get() {
  local id="$1" archive="$2" timefile="$3" url
  url=$(curl -sf --cacert "$ca" -H "Authorization: Bearer $token" "$api/$id/$tenant/downloadPresignedUrl" \
    | json '["presignedUrlForDfmProfileDownload"]')
  /usr/bin/time -v -o "$timefile" curl -sf --cacert "$ca" -o "$archive" "$url"
}
