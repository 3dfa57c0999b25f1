#!/usr/bin/env bash
# Builds the extension module and runs the Python suite on Debian 13 under
# CPython 3.13 and PyPy 3.11, inside a Debian 13 root made with debootstrap
# from the mirror this machine's apt uses. The root is made anew and removed
# at the end, also on failure or interruption; only the downloaded packages
# are kept between runs, in the cache folder (see cache_root in steps.sh).
# Needs root (debootstrap, mounts, chroot) and scripts/install-deps.sh done.
# Prints "summary: ..." per test run, "time: ..." per step and "FAILED: ..."
# per failed step; exits non-zero when any step fails.
#
# Usage: test-debian13.sh [JOBS]
# Three stages, each this same script:
#   (no argument, or JOBS)    makes a scratch folder, runs the next stage in a
#                             private mount namespace, removes the folder;
#   --in-namespace DIR JOBS   makes the root, copies the checkout into it,
#                             mounts /proc and /dev, runs the last stage;
#   --in-root JOBS            (inside the chroot) builds and tests.
# The mounts live only in the private namespace, so they vanish with it even
# when the run is killed: nothing can stay mounted inside the scratch folder.
set -euo pipefail
suite=trixie
repo=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=steps.sh
source "$repo/scripts/steps.sh"

in_root() {
  local root=$repo jobs=$1 failed=() summary=() timings=() build=build/debian13
  cd "$root"
  step "Debian 13: venv (python3)" bash scripts/venv.sh python3 /opt/venv-python3
  step "Debian 13: venv (pypy3)" bash scripts/venv.sh pypy3 /opt/venv-pypy3
  # One tree for both interpreters: the libraries are compiled once, the
  # binding code once per interpreter (PyPy's modules go to python-pypy).
  step "Debian 13: build (python3, pypy3)" configure_build "$build" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLA_BUILD_PY_TEST_MODULES=ON \
    -DPython_EXECUTABLE=/opt/venv-python3/bin/python -DVORLA_EXTRA_PYTHONS=pypy=/opt/venv-pypy3/bin/python
  step "Debian 13: pytest (python3)" run_pytest "$(python_label python3), Debian 13" /opt/venv-python3 "$build"
  step "Debian 13: pytest (pypy3)" run_pytest "$(python_label pypy3), Debian 13" /opt/venv-pypy3 "$build" python-pypy
  print_timings
  printf 'summary: %s\n' "${summary[@]}"
  if ((${#failed[@]})); then
    printf 'FAILED: %s\n' "${failed[@]}"
    return 1
  fi
}

debian_mirror() {  # the URI apt uses for this machine's own Debian release
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  apt-get indextargets --no-release-info --format '$(RELEASE) $(REPO_URI)' |
    awk -v c="$codename" '$1 == c { print $2; exit }'
}

in_namespace() {
  local dir=$1 jobs=$2 r=$1/root mirror packages start=$SECONDS debs
  debs=$(cache_root)/debootstrap-$suite
  mirror=$(debian_mirror)
  if [ -z "$mirror" ]; then
    echo "no Debian mirror found in apt's sources" >&2
    return 1
  fi
  packages=$(grep -v -e '^#' -e '^$' "$repo/scripts/module-packages.txt" | paste -sd,)
  echo "=== Debian 13: root from $mirror"
  # The packages are kept for the next run (debootstrap checks them against
  # the release's own checksums); one run at a time uses the folder.
  mkdir -p "$debs"
  if ! flock "$debs.lock" debootstrap --variant=minbase --cache-dir="$debs" --include="$packages" \
      "$suite" "$r" "$mirror" >"$dir/debootstrap.log" 2>&1; then
    tail -n 40 "$dir/debootstrap.log"
    echo "FAILED: Debian 13: debootstrap"
    return 1
  fi
  echo "time: Debian 13: root (debootstrap): $((SECONDS - start)) s (done)"

  # The checkout as it stands (tracked and new files, no build output).
  mkdir "$r/src"
  git -C "$repo" ls-files -z --cached --others --exclude-standard |
    (cd "$repo" && tar --null --ignore-failed-read -T - -cf -) | tar -C "$r/src" -xf -

  # Name resolution and the host's trust store, so that pip reaches PyPI as
  # it does here (the host may sit behind a TLS-inspecting proxy).
  cp -L --remove-destination /etc/resolv.conf "$r/etc/resolv.conf"
  cp -L /etc/ssl/certs/ca-certificates.crt "$r/etc/ssl/host-ca-certificates.crt"

  trap "umount_root $(printf %q "$r")" EXIT
  trap 'exit 143' INT TERM
  mount -t proc proc "$r/proc"
  mount --bind /dev "$r/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$r/dev/shm"
  env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root LC_ALL=C.UTF-8 \
    PIP_CERT=/etc/ssl/host-ca-certificates.crt PIP_DISABLE_PIP_VERSION_CHECK=1 \
    chroot "$r" bash /src/scripts/test-debian13.sh --in-root "$jobs"
}

umount_root() {
  local m
  for m in dev/shm dev proc; do
    if mountpoint -q "$1/$m"; then umount "$1/$m" 2>/dev/null || umount -l "$1/$m"; fi
  done
}

dir="" child=""

cleanup() {  # stops the namespace stage if it still runs, removes the folder
  if [ -n "$child" ]; then
    kill -TERM -- "-$child" 2>/dev/null || kill -TERM "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  [ -n "$dir" ] || return 0
  # The namespace's mounts are invisible here; refuse to delete through any
  # mount all the same.
  if grep -qF " $dir/" /proc/self/mountinfo; then
    echo "something is mounted under $dir: left in place" >&2
  else
    rm -rf --one-file-system "$dir"
  fi
}

outside() {
  local start=$SECONDS rc=0
  trap cleanup EXIT
  trap 'exit 130' INT TERM
  dir=$(mktemp -d "${TMPDIR:-/var/tmp}/vorla-debian13.XXXXXX")
  # Its own process group, so that an interruption reaches every process in it.
  setsid unshare --mount --propagation private bash "$0" --in-namespace "$dir" "$jobs" &
  child=$!
  wait "$child" || rc=$?
  child=""
  echo "time: Debian 13 stage, all of it: $((SECONDS - start)) s"
  return $rc
}

case "${1:-}" in
  --in-root) in_root "$2" ;;
  --in-namespace) in_namespace "$2" "$3" ;;
  *)
    if [ "$(id -u)" -ne 0 ]; then exec sudo bash "$0" "$@"; fi
    jobs=${1:-$(nproc 2>/dev/null || echo 2)}
    outside
    ;;
esac
