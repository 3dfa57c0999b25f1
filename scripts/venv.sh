#!/usr/bin/env bash
# venv.sh INTERPRETER DIR: makes (or reuses) a virtual environment with the
# Python packages the build and the tests need.
set -euo pipefail
interp=$1 dir=$2
root=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -x "$dir/bin/python" ]; then
  "$interp" -m venv "$dir"
fi
"$dir/bin/python" -m pip install -q --disable-pip-version-check -r "$root/requirements-dev.txt"
