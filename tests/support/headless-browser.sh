#!/bin/sh
# A real browser for sign-in tests: headless Chromium with a throw-away
# profile loads the page, follows its redirects to the application's local
# listener, and exits once the last page has loaded. The sandbox's test
# certificate is accepted for this test profile only. The library starts it
# detached: a test that must know when it is done names a folder in
# HEADLESS_BROWSER_RUNS, where a file of this run lives while it runs.
profile=$(mktemp -d)
run=
if [ -n "${HEADLESS_BROWSER_RUNS:-}" ]; then
  run=$HEADLESS_BROWSER_RUNS/$$
  : > "$run"
fi
trap 'rm -rf "$profile"; if [ -n "$run" ]; then rm -f "$run"; fi' EXIT
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --ignore-certificate-errors --user-data-dir="$profile" --dump-dom "$1" > /dev/null 2>&1
