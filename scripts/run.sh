#!/usr/bin/env bash
# The main job: installs what is missing, builds the CLI, signs in and out in
# both modes, then runs a parts-library session (manufacturer names, a filtered
# part search, a BOM validation) against the embedded sandbox service (or
# against the services named by USER_MANAGEMENT_SERVICE and friends, when set),
# and, against the embedded sandbox, a DFM-profile round trip: the manufacturer
# uploads the sample profile cli/samples/sandbox-fab-4l and shares it, a
# customer lists its suppliers and downloads it, and the files are compared.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF > /dev/null
cmake --build build-run -j"$(nproc 2>/dev/null || echo 2)" --target wsctl

export GEN_LOG_FILE="${GEN_LOG_FILE:-$PWD/build-run/wsctl.log}"
if [ $# -gt 0 ]; then
  exec build-run/cli/wsctl "$@"
fi
# The embedded sandbox keeps what runs change (profiles) per user; this job uses a state of its own,
# started afresh, so that it neither sees nor changes what the user did with wsctl.
if [ -z "${USER_MANAGEMENT_SERVICE:-}" ]; then
  export WSCTL_SANDBOX_STATE="${WSCTL_SANDBOX_STATE:-$PWD/build-run/sandbox-state}"
  build-run/cli/wsctl sandbox reset
fi
build-run/cli/wsctl --mode tenant
build-run/cli/wsctl --mode fabnet
build-run/cli/wsctl shell <<'EOF'
# One sign-in for the whole session.
manufacturers validate "Omlestrom Circuit" "Wendekavi"
parts search --mpn OMR06 --filter "resistance>=4.7k" --fields mpn,resistance --limit 1000
bom validate cli/samples/sample-bom.csv --candidates 2
EOF

if [ -n "${USER_MANAGEMENT_SERVICE:-}" ]; then
  echo "The profile round trip runs against the embedded sandbox only (it signs in as two seeded companies)."
  exit 0
fi
# One shell, so one embedded sandbox keeps the uploaded profile for the customer.
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
build-run/cli/wsctl shell <<EOF
# As the manufacturer (tenant-0001, Sandbox Fabrication Ltd): upload, share with permitted customers.
profile upload cli/samples/sandbox-fab-4l --permission limited
profile status
# As a customer it permits (tenant-0101, Larkmoor Instruments): list, download.
signout
signin --mode fabnet --account tenant-0101
suppliers list
profile download "Sandbox Fabrication Ltd" --set sandbox-fab-4l --to "$out"
EOF
diff -r cli/samples/sandbox-fab-4l "$out/sandbox-fab-4l"
echo "round trip: the downloaded profile equals cli/samples/sandbox-fab-4l (diff -r found no difference)"
