#!/usr/bin/env bash
# Cross-builds the C++ libraries and their tests for 64-bit Windows with
# Debian's MinGW-w64 compilers and runs the tests under Wine (ctest runs each
# .exe through wine64: see cmake/mingw-w64-x86_64.cmake). The third-party
# libraries come from scripts/windows-deps.sh, cached outside the checkout
# (windows-deps in the folder of cache_root, steps.sh) and built again only
# when their versions or the toolchain change.
# Prints "summary: ..." with the ctest summary, "time: ..." per step and
# "FAILED: ..." per failed step; exits non-zero when any step fails.
#
# Usage: test-windows.sh [JOBS]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${1:-$(nproc 2>/dev/null || echo 2)}
failed=()
summary=()
timings=()
# shellcheck source=steps.sh
source scripts/steps.sh
start=$SECONDS
build=build/windows
# The libraries' prefix in the cache, reached through this link.
deps=$root/build/windows-deps

# A private Wine prefix under build/, set up once without a display; Mono and
# Gecko are not wanted (their installers would ask).
export WINEPREFIX=$root/build/wine-prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# The libraries of the prefix only, never the Linux system's .pc files.
export PKG_CONFIG_LIBDIR=$deps/lib/pkgconfig PKG_CONFIG_PATH=
# Runs that Wine ended before the program started, and ran again (wine-run.sh).
export VORLA_WINE_RETRY_LOG=$root/build/wine-retries.log
rm -f "$VORLA_WINE_RETRY_LOG"

wine_prefix() {
  [ -f "$WINEPREFIX/system.reg" ] && return 0
  timeout 300 /usr/lib/wine/wine64 wineboot --init </dev/null >"$root/build/wineboot.log" 2>&1 || {
    tail -n 20 "$root/build/wineboot.log"
    return 1
  }
  # wineboot returns before its server has written the prefix out.
  timeout 60 /usr/lib/wine/wineserver -w
}

step "Windows: packages" bash scripts/install-deps.sh
step "Windows: third-party libraries" bash scripts/windows-deps.sh "$(cache_root)/windows-deps" "$jobs" "$deps"
if ((${#failed[@]} == 0)); then
  step "Windows: build (MinGW-w64)" configure_build "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DVORLA_WINDOWS_DEPS="$deps" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLA_BUILD_MODULE=OFF -DVORLA_BUILD_TESTS=ON
  step "Windows: Wine prefix" wine_prefix
fi
if ((${#failed[@]} == 0)); then
  # One server for the whole run, with Wine's own services (started by the
  # first program) up before ctest: they live as long as the server, and
  # started by a test they would hold its output pipe open, so ctest would
  # wait for that test, and for test discovery, until the server went away.
  /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
  timeout 120 /usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1
  step "Windows: ctest (Wine)" run_ctest "$build"
fi
/usr/lib/wine/wineserver -k 2>/dev/null || true
if [[ -s $VORLA_WINE_RETRY_LOG ]]; then
  echo "--- Wine ended these before they started; each ran again:"
  cat "$VORLA_WINE_RETRY_LOG"
  summary+=("Wine: $(wc -l <"$VORLA_WINE_RETRY_LOG") program run(s) ended before starting, run again")
fi
prune_build "$build"
print_timings
echo "time: Windows stage, all of it: $((SECONDS - start)) s"

((${#summary[@]} == 0)) || printf 'summary: %s\n' "${summary[@]}"
if ((${#failed[@]})); then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
