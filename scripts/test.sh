#!/usr/bin/env bash
# Runs every test: the C++ suite (plain and sanitized builds) and the Python
# suite under CPython and PyPy, here (Debian 12) and in a Debian 13 root
# (scripts/test-debian13.sh), and the C++ suite cross-built for Windows under
# Wine (scripts/test-windows.sh); those two run alongside the rest. Installs what it needs
# first. Exits non-zero when any step fails; prints each runner's summary line,
# each step's duration and the run's wall and CPU time.
#
# Each library is compiled once per configuration that differs: one tree for
# the plain C++ suite and the modules of all three interpreters here (only the
# binding code is compiled per interpreter), one sanitized, one for the
# fuzzers (clang), one in the Debian 13 root for both of its interpreters, one
# for Windows. The Windows third-party libraries are cached outside the
# checkout (scripts/windows-deps.sh).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)
# The side stages share the machine with this main line and mostly wait on
# downloads and Wine; with their own smaller job counts and a lower priority
# they use what the main line leaves and do not starve it on a small machine.
side_jobs=$((jobs <= 4 ? 1 : jobs / 2))
failed=()
summary=()
source scripts/steps.sh

disk_free "at the start"
bash scripts/install-deps.sh || exit 1

# Stages that run alongside the rest, each logging to build/NAME.log: the
# Debian 13 stage mostly waits on package downloads, the Windows stage on Wine
# and its own compiler. Start them first.
mkdir -p build
declare -A stage_pid=()
start_stage() {  # start_stage NAME SCRIPT ARGS...
  local name=$1; shift
  nice -n 10 bash "$@" >"build/$name.log" 2>&1 &
  stage_pid[$name]=$!
}
finish_stage() {  # finish_stage NAME LABEL: waits, shows its log, takes its lines
  local name=$1 label=$2 rc=0 log=build/$1.log line
  echo "=== $label: other steps done after $SECONDS s, waiting"
  wait "${stage_pid[$name]}" || rc=$?
  unset "stage_pid[$name]"
  cat "$log"
  while IFS= read -r line; do summary+=("${line#summary: }"); done < <(grep '^summary: ' "$log")
  while IFS= read -r line; do failed+=("${line#FAILED: }"); done < <(grep '^FAILED: ' "$log")
  if ((rc != 0)) && ! grep -q '^FAILED: ' "$log"; then
    failed+=("$label (exit $rc)")
  fi
}
start_stage debian13 scripts/test-debian13.sh "$side_jobs"
start_stage windows scripts/test-windows.sh "$side_jobs"
# On an early exit, stop those still running (they clean up after themselves).
trap 'for pid in "${stage_pid[@]}"; do kill -TERM "$pid" 2>/dev/null; done' EXIT

bash scripts/venv.sh python3 .venv-cpython || exit 1
bash scripts/venv.sh pypy3 .venv-pypy || exit 1
# Debian's debug interpreter: the only one whose reference counts are exact.
bash scripts/venv.sh python3-dbg .venv-dbg || exit 1

# One tree for the plain C++ suite, the tools, and the module and test
# modules of each interpreter: CPython's in build/main/python, PyPy's and the
# debug interpreter's (Debian's, the only one whose reference counts are
# exact) beside it. The libraries under the modules are compiled once.
step "build (C++ tests, tools; modules for CPython, PyPy, CPython debug)" configure_build build/main \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLA_BUILD_TESTS=ON -DVORLA_BUILD_TOOLS=ON \
  -DVORLA_BUILD_PY_TEST_MODULES=ON -DPython_EXECUTABLE="$root/.venv-cpython/bin/python" \
  "-DVORLA_EXTRA_PYTHONS=pypy=$root/.venv-pypy/bin/python;dbg=$root/.venv-dbg/bin/python"
step "ctest" run_ctest build/main
step "pytest (CPython)" run_pytest "$(python_label .venv-cpython/bin/python)" .venv-cpython build/main
step "pytest (PyPy)" run_pytest "$(python_label .venv-pypy/bin/python)" .venv-pypy build/main python-pypy
# The suite under the debug interpreter also checks that reference counts
# stay flat (test_refcounts.py).
step "pytest (CPython debug, reference counts)" run_pytest "CPython debug build" .venv-dbg build/main python-dbg
prune_build build/main
step "build (ASan+UBSan C++ tests)" configure_build build/sanitize \
  -DCMAKE_BUILD_TYPE=Debug -DVORLA_SANITIZE=address,undefined -DVORLA_BUILD_TESTS=ON -DVORLA_BUILD_MODULE=OFF
step "ctest (sanitized)" run_ctest build/sanitize
prune_build build/sanitize
# Every libFuzzer target is built and run briefly on its corpus, so none rots.
CXX=clang++ step "build (libFuzzer targets, clang)" configure_build build/fuzz \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLA_BUILD_FUZZ=ON -DVORLA_SANITIZE=address,undefined -DVORLA_BUILD_MODULE=OFF
step "fuzz (30 s per target)" run_fuzz build/fuzz 30
prune_build build/fuzz

finish_stage windows "Windows (MinGW-w64 under Wine)"
finish_stage debian13 "Debian 13 (CPython 3.13, PyPy 3.11)"

disk_free "at the end"
echo
echo "=== durations (the side stages ran alongside the main line)"
{ print_timings; grep -h '^time: ' build/windows.log build/debian13.log; } | sed 's/^time: /  /'
# CPU time of every process of the run, side stages included: over the
# number of cores, the least wall time the run could take on this machine.
printf 'total: %d s wall, %s s CPU on %d cores\n' "$SECONDS" "$(cpu_seconds_now)" "$jobs"
echo "=== summary"
printf '%s\n' "${summary[@]}"
if ((${#failed[@]})); then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "all test suites passed"
