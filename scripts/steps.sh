# Test steps shared by scripts/test.sh and scripts/test-debian13.sh; sourced.
# The caller sets `root` (the checkout) and `jobs`, and declares the arrays
# `failed` (names of failed steps) and `summary` (one line per test runner);
# `timings` (one line per step) is filled as the steps run.

step() {  # step NAME COMMAND...: runs the command, remembers a failure, prints its duration
  local name=$1 start=$SECONDS result=done; shift
  echo "=== $name"
  if ! "$@"; then failed+=("$name"); result=FAILED; fi
  # Kept in `timings` for the run's table of durations; a stage that runs
  # alongside prints them as "time: " lines for scripts/test.sh to gather.
  timings+=("$name: $((SECONDS - start)) s ($result)")
  echo "--- $name: $((SECONDS - start)) s"
}

print_timings() {  # the "time: " lines of this process's steps
  ((${#timings[@]} == 0)) || printf 'time: %s\n' "${timings[@]}"
}

cpu_seconds_now() {  # prints the user+system CPU seconds of the caller's waited-for children
  # `times` reads the counts of the shell it runs in, and a command
  # substitution's subshell has none: read the parent's from /proc instead
  # (fields 16 and 17 of its stat line, in clock ticks).
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%d", ($14 + $15) / hz }' "/proc/$$/stat"
}

configure_build() {  # configure_build DIR ARGS...: configures and builds with $jobs jobs
  local dir=$1; shift
  # Line tables only (-g1): enough for sanitizer reports and backtraces, and a
  # third of the disk that full debug information takes. A full run keeps
  # about ten build trees, some side by side.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_DEBUG="-g1" "$@" >/dev/null && cmake --build "$dir" -j "$jobs"
}

prune_build() {  # prune_build DIR: drops a tree whose tests have run, when asked to (VORLA_PRUNE_BUILDS=1)
  if [[ ${VORLA_PRUNE_BUILDS:-0} == 1 ]]; then rm -rf "$1"; fi
}

cache_root() {  # the folder for what runs keep, outside the checkout (VORLA_CACHE_DIR overrides)
  if [ -n "${VORLA_CACHE_DIR:-}" ]; then
    echo "$VORLA_CACHE_DIR"
  elif [ "$(id -u)" -eq 0 ]; then
    echo /var/cache/vorla
  else
    echo "${XDG_CACHE_HOME:-$HOME/.cache}/vorla"
  fi
}

disk_free() {  # disk_free LABEL: free space where the builds go, for reading a failed run
  echo "--- free disk ($1): $(df -h --output=avail "$root" | tail -n1 | tr -d ' ')"
}

run_ctest() {
  local out
  out=$(ctest --test-dir "$1" -j "$jobs" --output-on-failure 2>&1); local rc=$?
  echo "$out" | tail -n 40
  # The tail above holds only the summary: show what each failed test said.
  if ((rc)); then
    echo "--- what the failed tests printed:"
    echo "$out" | grep -E -B2 -A10 ': Failure$|Exception|\*\*\*|CMake Error|Error running' | head -n 200
  fi
  summary+=("ctest ($1): $(echo "$out" | grep -E 'tests passed|tests failed' | tail -n1)")
  return $rc
}

python_label() {  # python_label INTERPRETER: e.g. "CPython 3.11.2"
  "$1" -c 'import platform; print(platform.python_implementation(), platform.python_version())'
}

run_pytest() {  # run_pytest LABEL VENV BUILDDIR [FOLDER]: the modules in BUILDDIR/FOLDER (python)
  local label=$1 venv=$2 build=$3 folder=${4:-python} out rc
  out=$(PYTHONPATH="$root/$build/$folder" "$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python 2>&1); rc=$?
  echo "$out" | tail -n 40
  summary+=("pytest ($label): $(echo "$out" | tail -n1)")
  # pytest exits 5 when it collected nothing: that is a failure here too.
  return $rc
}

run_fuzz() {  # run_fuzz BUILDDIR SECONDS: every libFuzzer target, side by side, on a copy of its corpus
  local dir=$1 seconds=$2 target name work pids=() names=() rc=0 i
  work=$(mktemp -d)
  for target in "$dir"/tests/fuzz/*_fuzz; do
    name=$(basename "$target" _fuzz)
    cp -r "tests/fuzz/corpus/$name" "$work/$name"
    "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      "$work/$name" >"$work/$name.log" 2>&1 &
    pids+=($!); names+=("$name")
  done
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
      echo "$(grep -E '^Done [0-9]+ runs' "$work/${names[$i]}.log") (${names[$i]})"
    else
      rc=1; echo "--- ${names[$i]} failed:"; tail -n 40 "$work/${names[$i]}.log"
    fi
  done
  summary+=("fuzz ($dir): ${#pids[@]} targets, ${seconds} s each, $([ $rc = 0 ] && echo passed || echo FAILED)")
  rm -rf "$work"
  return $rc
}
