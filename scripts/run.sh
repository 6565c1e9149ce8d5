#!/usr/bin/env bash
# The main job: installs what is missing, builds the CLI, signs in and out in
# both modes, then runs a parts-library session (manufacturer names, a filtered
# part search, a BOM validation) against the embedded sandbox service (or
# against the services named by USER_MANAGEMENT_SERVICE and friends, when set).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF > /dev/null
cmake --build build-run -j"$(nproc 2>/dev/null || echo 2)" --target wsctl

export GEN_LOG_FILE="${GEN_LOG_FILE:-$PWD/build-run/wsctl.log}"
if [ $# -gt 0 ]; then
  exec build-run/cli/wsctl "$@"
fi
build-run/cli/wsctl --mode tenant
build-run/cli/wsctl --mode fabnet
build-run/cli/wsctl shell <<'EOF'
# One sign-in for the whole session.
manufacturers validate "Omlestrom Circuit" "Wendekavi"
parts search --mpn OMR06 --filter "resistance>=4.7k" --fields mpn,resistance --limit 1000
bom validate cli/samples/sample-bom.csv --candidates 2
EOF
