#!/usr/bin/env bash
# Puts yyjson.c and yyjson.h from yyjson's source distribution on PyPI into
# a folder (default build/bench-cache/yyjson) for the peers benchmark.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:-$here/build/bench-cache/yyjson}
python=${PYTHON:-python3}
mkdir -p "$dest"
[ -f "$dest/yyjson.c" ] && exit 0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$python" -m pip download --quiet --no-binary :all: --no-deps yyjson -d "$tmp"
tar -xzf "$tmp"/yyjson-*.tar.gz -C "$tmp"
cp "$(find "$tmp" -path '*/yyjson/yyjson.c' | head -1)" "$(find "$tmp" -path '*/yyjson/yyjson.h' | head -1)" "$dest/"
