#!/usr/bin/env bash
# Runs every test: the C++ suite (plain and sanitized builds) and the Python
# suite under CPython and PyPy, here (Debian 12) and in a Debian 13 root
# (scripts/test-debian13.sh, run alongside the rest). Installs what it needs
# first. Exits non-zero when any step fails; prints each runner's summary line.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)
failed=()
summary=()
source scripts/steps.sh

bash scripts/install-deps.sh || exit 1

# The Debian 13 stage mostly waits on package downloads: start it first.
mkdir -p build
debian13_log=build/debian13.log
bash scripts/test-debian13.sh >"$debian13_log" 2>&1 &
debian13_pid=$!
# On an early exit, stop it (it cleans up after itself).
trap '[ -z "$debian13_pid" ] || kill -TERM "$debian13_pid" 2>/dev/null' EXIT

bash scripts/venv.sh python3 .venv-cpython || exit 1
bash scripts/venv.sh pypy3 .venv-pypy || exit 1
# Debian's debug interpreter: the only one whose reference counts are exact.
bash scripts/venv.sh python3-dbg .venv-dbg || exit 1

step "build (CPython, C++ tests, tools)" configure_build build/cpython \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLA_BUILD_TESTS=ON -DVORLA_BUILD_TOOLS=ON \
  -DVORLA_BUILD_PY_TEST_MODULES=ON -DPython_EXECUTABLE="$root/.venv-cpython/bin/python"
step "ctest" run_ctest build/cpython
step "build (ASan+UBSan C++ tests)" configure_build build/sanitize \
  -DCMAKE_BUILD_TYPE=Debug -DVORLA_SANITIZE=address,undefined -DVORLA_BUILD_TESTS=ON -DVORLA_BUILD_MODULE=OFF
step "ctest (sanitized)" run_ctest build/sanitize
# Every libFuzzer target is built and run briefly on its corpus, so none rots.
CXX=clang++ step "build (libFuzzer targets, clang)" configure_build build/fuzz \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLA_BUILD_FUZZ=ON -DVORLA_SANITIZE=address,undefined -DVORLA_BUILD_MODULE=OFF
step "fuzz (30 s per target)" run_fuzz build/fuzz 30
step "pytest (CPython)" run_pytest "$(python_label .venv-cpython/bin/python)" .venv-cpython build/cpython
step "build (PyPy)" configure_build build/pypy \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLA_BUILD_PY_TEST_MODULES=ON -DPython_EXECUTABLE="$root/.venv-pypy/bin/python"
step "pytest (PyPy)" run_pytest "$(python_label .venv-pypy/bin/python)" .venv-pypy build/pypy
# The module and the test modules once more for the debug interpreter; the
# suite then also checks that reference counts stay flat (test_refcounts.py).
step "build (CPython debug)" configure_build build/dbg \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLA_BUILD_PY_TEST_MODULES=ON -DPython_EXECUTABLE="$root/.venv-dbg/bin/python"
step "pytest (CPython debug, reference counts)" run_pytest "CPython debug build" .venv-dbg build/dbg

echo "=== Debian 13 (CPython 3.13, PyPy 3.11): other steps done after $SECONDS s, waiting"
debian13_rc=0
wait "$debian13_pid" || debian13_rc=$?
debian13_pid=""
cat "$debian13_log"
while IFS= read -r line; do summary+=("${line#summary: }"); done < <(grep '^summary: ' "$debian13_log")
while IFS= read -r line; do failed+=("${line#FAILED: }"); done < <(grep '^FAILED: ' "$debian13_log")
if ((debian13_rc != 0)) && ! grep -q '^FAILED: ' "$debian13_log"; then
  failed+=("Debian 13 (exit $debian13_rc)")
fi

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
if ((${#failed[@]})); then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "all test suites passed"
