#!/usr/bin/env bash
# Installs every system package the build, the tests and the benchmarks need.
# Idempotent: does nothing when all are present.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t packages < <(grep -v -e '^#' -e '^$' "$here/module-packages.txt")
# Beyond the module: C++ tests, sanitizers, benchmarks, the Debian 13 root,
# the Windows cross-build under Wine (scripts/test-windows.sh; dpkg-dev and
# make unpack and build the third-party sources), strace (whose fault
# injection kills the credentials migration at each of its file calls).
packages+=(
  python3-dbg
  libgtest-dev libgmock-dev libbenchmark-dev libsimdjson-dev rapidjson-dev
  nginx
  clang libclang-rt-14-dev
  debootstrap
  nghttp2-server
  strace
  g++-mingw-w64-x86-64-posix wine64 dpkg-dev make
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
