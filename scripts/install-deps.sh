#!/usr/bin/env bash
# Installs every system package the build, the tests and the benchmarks need.
# Idempotent: does nothing when all are present.
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config
  python3 python3-dev python3-venv python3-dbg
  pypy3 pypy3-dev pypy3-venv
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libcurl4-openssl-dev libidn2-dev libyaml-cpp-dev libtomlplusplus-dev
  openssl debootstrap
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
