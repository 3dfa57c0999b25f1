#!/usr/bin/env bash
# The Windows cross-build's test launcher (see cmake/mingw-w64-x86_64.cmake):
#   wine-run.sh WINE64 PROGRAM ARGS...
# Wine has once, on a loaded machine, ended a test program before the program
# printed anything: a failure with no output, after 10 ms where the program
# needs half a second. Every test program prints before its first test, so a run
# that failed having printed nothing never reached our code: it runs once
# more, and the retry is recorded in $VORLA_WINE_RETRY_LOG, which
# scripts/test-windows.sh prints. A program that fails like that twice fails.
set -u
wine=$1
shift
out=$(mktemp) || exit 125
trap 'rm -f "$out"' EXIT
for attempt in 1 2; do
  started=$SECONDS
  "$wine" "$@" >"$out" 2>&1
  rc=$?
  if ((rc == 0 || attempt == 2)) || [[ -s $out ]]; then break; fi
  printf '%s: exited with status %d after %d s, having printed nothing; ran it again\n' \
    "$*" "$rc" "$((SECONDS - started))" >>"${VORLA_WINE_RETRY_LOG:-/dev/null}"
done
cat "$out"
exit "$rc"
