#!/bin/sh
# A real browser for sign-in tests: headless Chromium with a throw-away
# profile loads the page, follows its redirects to the application's local
# listener, and exits once the last page has loaded. The sandbox's test
# certificate is accepted for this test profile only.
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --ignore-certificate-errors --user-data-dir="$profile" --dump-dom "$1" > /dev/null 2>&1
