#!/usr/bin/env bash
# Release check: installs the .deb on a fresh Debian (a minimal bookworm made
# with debootstrap, in a folder) with apt-get, then builds the C host
# (pkg-config) and the C++ host (find_package) against /usr inside it and runs
# both against the installed vireo-sandbox. Downloads a few hundred MB; not part
# of scripts/test.sh.
# usage: scripts/fresh-debian-check.sh [BUILD_DIR] [ROOT_DIR]
#   BUILD_DIR  a configured build folder (default build); cpack runs in it
#   ROOT_DIR   where the fresh system goes (default a new folder below /var/tmp;
#              an existing one is reused as it is, packages installed in it stay)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=$(cd "${1:-build}" && pwd)
root=${2:-}
suite=${DEBIAN_SUITE:-bookworm}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}

[ "$(id -u)" = 0 ] || { echo "run as root (debootstrap and chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null || apt-get install -y debootstrap >/dev/null

if [ -z "$root" ]; then
  root=$(mktemp -d /var/tmp/ws-fresh-debian.XXXXXX)
  chmod 755 "$root" # apt downloads as its own user
fi
mounted=
cleanup() {
  if [ -n "$mounted" ]; then
    umount "$root/proc" 2>/dev/null || true
    umount "$root/dev" 2>/dev/null || true
  fi
}
trap cleanup EXIT

echo "== package" >&2
cmake --build "$build" -j2 > /dev/null
(cd "$build" && cpack -G DEB > /dev/null)
deb=$(ls -t "$build"/webservices_*.deb | head -1)
echo "   $deb" >&2

if [ ! -x "$root/usr/bin/apt-get" ]; then
  echo "== debootstrap $suite into $root" >&2
  debootstrap --variant=minbase "$suite" "$root" "$mirror" > "$root.debootstrap.log" 2>&1 \
    || { tail -20 "$root.debootstrap.log"; exit 1; }
fi
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mounted=1
cp /etc/resolv.conf "$root/etc/resolv.conf"

rm -rf "$root/check"
mkdir -p "$root/check"
cp "$deb" "$root/check/"
cp -r "$src/tests/install" "$root/check/install"

echo "== apt-get install the package, then what a host needs to build against it" >&2
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive \
  bash -euo pipefail -c '
    apt-get update -qq
    apt-get install -y -qq "./check/$(basename "'"$deb"'")" > /check/apt-package.log 2>&1 || { tail -20 /check/apt-package.log; exit 1; }
    dpkg -s webservices | sed -n "s/^Depends: /   depends: /p"
    wsctl --version
    vireo-sandbox --version
    apt-get install -y -qq build-essential cmake pkg-config qtbase5-dev binutils > /check/apt-build.log 2>&1 || { tail -20 /check/apt-build.log; exit 1; }
    cd /check && bash install/install_test.sh --installed /usr /check/install
  '
echo "fresh Debian check: passed ($suite, $root)" >&2
