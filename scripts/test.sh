#!/usr/bin/env bash
# Runs every test: the C++ suite (plain and sanitized builds) and the Python
# suite under CPython and PyPy. Installs what it needs first. Exits non-zero
# when any step fails; prints each runner's summary line.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)
failed=()
summary=()

step() {  # step NAME COMMAND...: runs the command, remembers a failure
  local name=$1; shift
  echo "=== $name"
  if ! "$@"; then failed+=("$name"); fi
}

bash scripts/install-deps.sh || exit 1
bash scripts/venv.sh python3 .venv-cpython || exit 1
bash scripts/venv.sh pypy3 .venv-pypy || exit 1
# Debian's debug interpreter: the only one whose reference counts are exact.
bash scripts/venv.sh python3-dbg .venv-dbg || exit 1

configure_build() {  # configure_build DIR ARGS...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null && cmake --build "$dir" -j "$jobs"
}

run_ctest() {
  local out
  out=$(ctest --test-dir "$1" -j "$jobs" --output-on-failure 2>&1); local rc=$?
  echo "$out" | tail -n 40
  summary+=("ctest ($1): $(echo "$out" | grep -E 'tests passed|tests failed' | tail -n1)")
  return $rc
}

run_pytest() {  # run_pytest LABEL VENV BUILDDIR
  local label=$1 venv=$2 build=$3 out rc
  out=$(PYTHONPATH="$root/$build/python" "$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python 2>&1); rc=$?
  echo "$out" | tail -n 40
  summary+=("pytest ($label): $(echo "$out" | tail -n1)")
  # pytest exits 5 when it collected nothing: that is a failure here too.
  return $rc
}

step "build (CPython, C++ tests, tools)" configure_build build/cpython \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLA_BUILD_TESTS=ON -DVORLA_BUILD_TOOLS=ON \
  -DVORLA_BUILD_PY_TEST_MODULES=ON -DPython_EXECUTABLE="$root/.venv-cpython/bin/python"
step "ctest" run_ctest build/cpython
step "build (ASan+UBSan C++ tests)" configure_build build/sanitize \
  -DCMAKE_BUILD_TYPE=Debug -DVORLA_SANITIZE=address,undefined -DVORLA_BUILD_TESTS=ON -DVORLA_BUILD_MODULE=OFF
step "ctest (sanitized)" run_ctest build/sanitize
step "pytest (CPython)" run_pytest "CPython $(.venv-cpython/bin/python -c 'import platform;print(platform.python_version())')" .venv-cpython build/cpython
step "build (PyPy)" configure_build build/pypy \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLA_BUILD_PY_TEST_MODULES=ON -DPython_EXECUTABLE="$root/.venv-pypy/bin/python"
step "pytest (PyPy)" run_pytest "PyPy $(.venv-pypy/bin/python -c 'import platform;print(platform.python_version())')" .venv-pypy build/pypy
# The module and the test modules once more for the debug interpreter; the
# suite then also checks that reference counts stay flat (test_refcounts.py).
step "build (CPython debug)" configure_build build/dbg \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLA_BUILD_PY_TEST_MODULES=ON -DPython_EXECUTABLE="$root/.venv-dbg/bin/python"
step "pytest (CPython debug, reference counts)" run_pytest "CPython debug build" .venv-dbg build/dbg

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
if ((${#failed[@]})); then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "all test suites passed"
