#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer; only the libraries and the targets) and runs
# each for FUZZ_SECONDS seconds (default 10), one per core at a time, on its
# seeds and its committed corpus. A crash, leak, time-out or failed check
# fails the script; libFuzzer leaves the input in <build dir>/findings/.
#
#   scripts/fuzz.sh                    # every target, 10 s each
#   FUZZ_SECONDS=600 scripts/fuzz.sh fuzz_profile_store
#
# FUZZ_BUILD_DIR names another build directory (default build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
seconds=${FUZZ_SECONDS:-10}
build=${FUZZ_BUILD_DIR:-build-fuzz}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DWEBSERVICES_FUZZ=ON -DBUILD_TESTING=OFF -DWEBSERVICES_LINE_TABLES_ONLY=ON
cmake --build "$build" -j"$jobs" --target fuzz

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_reply_parsers fuzz_redirect_request fuzz_inflate_reply
                                     fuzz_profile_store fuzz_encrypted_storage)
mkdir -p "$build/findings"
# One target per core at a time; each writes its own log, printed whole when it ends.
fuzz_one() {
  local target=$1
  # New inputs go to a scratch folder; the seeds and the committed corpus are only read.
  local work="$build/corpus/$target" status=0
  mkdir -p "$work" "fuzz/corpus/$target"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$target-" \
      "$work" "$build/fuzz/seeds/$target" "fuzz/corpus/$target" > "$build/findings/$target.log" 2>&1 || status=$?
  (
    flock 9
    echo "== $target: ${seconds}s, exit $status"
    cat "$build/findings/$target.log"
  ) 9> "$build/findings/.print-lock"
  return $status
}

failed=0
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit $failed
