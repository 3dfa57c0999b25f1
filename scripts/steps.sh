# Test steps shared by scripts/test.sh and scripts/test-debian13.sh; sourced.
# The caller sets `root` (the checkout) and `jobs`, and declares the arrays
# `failed` (names of failed steps) and `summary` (one line per test runner).

step() {  # step NAME COMMAND...: runs the command, remembers a failure
  local name=$1; shift
  echo "=== $name"
  if ! "$@"; then failed+=("$name"); fi
}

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

python_label() {  # python_label INTERPRETER: e.g. "CPython 3.11.2"
  "$1" -c 'import platform; print(platform.python_implementation(), platform.python_version())'
}

run_pytest() {  # run_pytest LABEL VENV BUILDDIR
  local label=$1 venv=$2 build=$3 out rc
  out=$(PYTHONPATH="$root/$build/python" "$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python 2>&1); rc=$?
  echo "$out" | tail -n 40
  summary+=("pytest ($label): $(echo "$out" | tail -n1)")
  # pytest exits 5 when it collected nothing: that is a failure here too.
  return $rc
}
