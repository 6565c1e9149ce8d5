#!/usr/bin/env bash
# Soak figures: resident memory at query 100 (the anchor) and at the end of a
# run of host queries beside the renewing watcher, with one re-login midway.
# Usage: bench/p4_soak.sh [build-dir] [queries]   (default: build, 1000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
queries=${2:-1000}
binary="$build/tests/adm/adm_soak_tests"
cmake --build "$build" -j2 --target adm_soak_tests >/dev/null
# The soak signs in on the fixed redirect ports: do not run it beside other sign-in tests.
SOAK_QUERIES="$queries" "$binary" --gtest_brief=1 2>&1 | grep -E '^soak:|FAILED|PASSED'
