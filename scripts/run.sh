#!/usr/bin/env bash
# The main job: set up, install the module into a CPython virtual environment
# with pip, and run the sample program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
bash scripts/venv.sh python3 .venv-cpython
.venv-cpython/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation .
cd /tmp && "$root/.venv-cpython/bin/python" "$root/examples/main.py"
