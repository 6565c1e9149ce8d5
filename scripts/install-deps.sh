#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the fuzz targets (clang
# and its sanitizer and fuzzer runtimes) and the CLI need, when missing.
set -euo pipefail

packages=(build-essential cmake pkg-config qtbase5-dev libboost-dev zlib1g-dev libarchive-dev
          libssl-dev libcpp-httplib-dev googletest libgtest-dev clang libclang-rt-dev
          curl time help2man tinyproxy ${EXTRA_PACKAGES:-})
# curl, time: anchors and peak memory of bench/ scripts; help2man: man pages; tinyproxy: the proxy of the proxy-path tests

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
