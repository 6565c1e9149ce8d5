#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest: once in
# a normal build, once under AddressSanitizer + UndefinedBehaviorSanitizer, and
# the concurrency tests (session, send loop, watcher, listener: label "race")
# under ThreadSanitizer; then a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

EXTRA_PACKAGES="chromium" scripts/install-deps.sh
packages_done=$SECONDS

jobs=$(nproc 2>/dev/null || echo 2)
# Most tests spend their time waiting on a peer, a time-out or a child
# program, and sign-in tests have loopbacks of their own where the system
# allows it (tests/CMakeLists.txt): three tests per core keep the cores busy.
test_jobs=$((jobs * 3))
# Each phase's wall time, printed as it ends and again at the end.
times=()
started=$SECONDS
phase() {
  times+=("$(printf '%-14s %5d s' "$1" $((SECONDS - started)))")
  echo "== ${times[-1]}"
  started=$SECONDS
}

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWEBSERVICES_LINE_TABLES_ONLY=ON
times+=("$(printf '%-14s %5d s' packages "$packages_done")")
cmake --build build -j"$jobs"
phase "build"
ctest --test-dir build --output-on-failure -j"$test_jobs"
phase "tests"

if [ "${SKIP_SANITIZERS:-0}" != "1" ]; then
  # Under the sanitizers a suite's tests share a process (see tests/cmake/SuiteTests.cmake).
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DWEBSERVICES_SANITIZE=ON -DWEBSERVICES_TESTS_PER_SUITE=ON \
    -DWEBSERVICES_LINE_TABLES_ONLY=ON
  cmake --build build-asan -j"$jobs"
  phase "asan build"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j"$test_jobs"
  phase "asan tests"
fi

if [ "${SKIP_TSAN:-0}" != "1" ]; then
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DWEBSERVICES_TSAN=ON -DWEBSERVICES_TESTS_PER_SUITE=ON \
    -DWEBSERVICES_LINE_TABLES_ONLY=ON
  cmake --build build-tsan -j"$jobs" --target adm_signin_tests login_server_tests proxy_tests adm_fault_tests
  phase "tsan build"
  # Debian's Qt is not built for the race checker: see scripts/tsan.supp. The
  # GLib event dispatcher is left out for the same reason.
  QT_NO_GLIB=1 \
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp \
    ctest --test-dir build-tsan --output-on-failure -L race -j"$test_jobs"
  phase "tsan tests"
fi

if [ "${SKIP_FUZZ:-0}" != "1" ]; then
  # Only the libraries and the fuzz targets, in build-fuzz with clang; each
  # target runs 10 s on its seeds and its committed corpus (scripts/fuzz.sh).
  FUZZ_SECONDS=10 scripts/fuzz.sh
  phase "fuzz"
fi

printf '%s\n' "${times[@]}" "$(printf '%-14s %5d s' total "$SECONDS")"
