#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds two hosts against the
# installed tree only: a C99 host through pkg-config and a C++ host through
# find_package. Both sign in to the installed vireo-sandbox (the sandbox is
# their browser too) and run their calls.
# usage: install_test.sh BUILD_DIR SOURCE_DIR
#        install_test.sh --installed PREFIX SOURCE_DIR   (a tree installed already, e.g. /usr from the .deb)
set -euo pipefail
installed=
if [ "${1:-}" = --installed ]; then
  installed=$2
  shift
fi
build=$1
here=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/ws-install-test.XXXXXX")
sandbox_pid=
cleanup() {
  if [ -n "$sandbox_pid" ]; then kill "$sandbox_pid" 2>/dev/null || true; wait "$sandbox_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "install test: $*" >&2; exit 1; }

if [ -n "$installed" ]; then
  prefix=$installed
else
  prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log"; fail "install failed"; }
fi

# The layout that hosts rely on.
libdir=$(sed -n 's/^libdir=${prefix}\///p' "$prefix"/lib*/pkgconfig/webservices.pc)
for f in include/webservices/webservices_proxy.h include/webservices/webservices_adm.h include/webservices/gen_host.h \
         "$libdir/libwebservices.so" "$libdir/libhostlib.so" "$libdir/cmake/webservices/webservicesConfig.cmake" \
         "$libdir/cmake/webservices/webservicesConfigVersion.cmake" bin/wsctl bin/vireo-sandbox; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
for lib in webservices hostlib; do
  soname=$(objdump -p "$prefix/$libdir/lib$lib.so" | awk '/SONAME/ {print $2}')
  [[ $soname =~ ^lib$lib\.so\.[0-9]+$ ]] || fail "lib$lib.so has SONAME '$soname'"
done

export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
cflags=$(pkg-config --cflags webservices)
case "$cflags" in *Qt*|*qt5*) fail "pkg-config --cflags webservices asks for Qt: $cflags" ;; esac

# Hosts that see only the installed tree. The C headers compile alone as C99.
for header in webservices_proxy.h webservices_proxy_api.h gen_host.h gen_crypt.h gen_isec.h; do
  echo "#include <$header>" | cc -std=c99 -Wall -Wextra -Wpedantic -Werror $cflags -fsyntax-only -x c - \
    || fail "$header does not compile alone as C99"
done
cc -std=c99 -Wall -Wextra -Wpedantic -Werror $cflags -o "$work/c-host" "$here/c_host/host.c" \
  $(pkg-config --libs webservices) -Wl,-rpath,"$prefix/$libdir" || fail "the C host does not build"
cmake -S "$here/cpp_host" -B "$work/cpp-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON > "$work/cpp-configure.log" \
  || { cat "$work/cpp-configure.log"; fail "find_package(webservices) failed"; }
cmake --build "$work/cpp-build" -j2 > "$work/cpp-build.log" || { cat "$work/cpp-build.log"; fail "the C++ host does not build"; }

# The installed sandbox, on a free port; its first line names the port.
"$prefix/bin/vireo-sandbox" --port 0 --ca-out "$work/ca.pem" > "$work/sandbox.out" 2>&1 &
sandbox_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on' "$work/sandbox.out" && break
  kill -0 "$sandbox_pid" 2>/dev/null || { cat "$work/sandbox.out"; fail "vireo-sandbox did not start"; }
  sleep 0.1
done
host=$(sed -n 's/^listening on //p' "$work/sandbox.out")
[ -n "$host" ] || fail "vireo-sandbox did not say where it listens"

# None of the developer's own settings reaches the hosts.
for name in $(compgen -e); do
  case $name in GEN_* | TND_* | WSCTL_*) unset "$name" ;; esac
done
export USER_MANAGEMENT_SERVICE=$host TND_SERVICE_HOST=$host FABNET_M2M_HOST=$host PCB_QUARIX_SERVICE_HOST=$host
export TND_SERVICE_CA_FILE=$work/ca.pem TND_SERVICE_TIMEOUT=20
export BROWSER="$prefix/bin/vireo-sandbox --browse"
export GEN_LOG_FILE=$work/hosts.log GEN_TMP_DIR=$work GEN_SHARE_DIR=$work/share GEN_DIR_2=$work/dir2
unset GEN_NLS_CATALOGUE QT_QPA_PLATFORM DISPLAY WAYLAND_DISPLAY

"$work/c-host" || { tail -20 "$GEN_LOG_FILE"; fail "the C host failed"; }
"$work/cpp-build/cpp-host" || { tail -20 "$GEN_LOG_FILE"; fail "the C++ host failed"; }
"$prefix/bin/wsctl" --version | grep -q '^wsctl [0-9]' || fail "wsctl --version"
echo "install test: passed"
