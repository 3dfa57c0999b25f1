#!/usr/bin/env bash
# Builds for 64-bit Windows (MinGW-w64, cmake/mingw-w64-x86_64.cmake) the
# third-party libraries that Debian ships only for Linux, as static libraries
# installed into DIR/KEY/prefix:
#   GoogleTest      from the sources that libgtest-dev installs (/usr/src/googletest)
#   libyaml, nghttp2, libcurl (Schannel TLS, HTTP and HTTPS only), libidn2
#                   from Debian's own source packages, fetched with `apt-get
#                   source` through a private deb-src list (DIR/apt) made from
#                   the mirrors this machine's apt already uses
#   toml++          header-only: the headers that libtomlplusplus-dev installs
# Nothing is fetched from anywhere else.
#
# Usage: windows-deps.sh DIR [JOBS [LINK]]
# DIR is a cache that outlives checkouts (scripts/test-windows.sh keeps it
# outside the clone): the libraries go to DIR/KEY/prefix, where KEY is made
# of this script, the toolchain file, the compilers, CMake, the version of
# each Debian source package and of the googletest and toml++ packages. So
# they are built again only when one of those changed, and runs of different
# checkouts (with different keys) never disturb each other's prefix. Within a
# key a library is built only when its stamp is missing (an interrupted build
# resumes). LINK, if given, becomes a symbolic link to the prefix. Keys not
# used for 30 days are removed. Needs scripts/install-deps.sh done
# (compilers, cmake, ninja, dpkg-dev).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cache=$(mkdir -p "$1" && cd "$1" && pwd)
jobs=${2:-$(nproc 2>/dev/null || echo 2)}
link=${3:-}
toolchain=$repo/cmake/mingw-w64-x86_64.cmake
host=x86_64-w64-mingw32
sources=(libyaml nghttp2 curl libidn2)  # built from Debian source packages

# --- Debian source packages through a private apt state, kept in the cache
# (the system's apt configuration is not touched).
apt_opts=(
  -o "Dir::Etc::SourceList=$cache/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$cache/apt/lists" -o "Dir::Cache=$cache/apt/cache"
)
[ "$(id -u)" -ne 0 ] || apt_opts+=(-o APT::Sandbox::User=root)

apt_private() {  # apt-get with the private deb-src list
  apt-get "${apt_opts[@]}" "$@"
}

apt_update() {  # the private deb-src lists, brought up to date
  mkdir -p "$cache/apt/lists/partial" "$cache/apt/cache"
  apt-get indextargets --format '$(IDENTIFIER) $(REPO_URI) $(RELEASE) $(COMPONENT)' |
    awk '$1 == "Packages" && $4 != "" { print "deb-src", $2, $3, $4 }' | sort -u >"$cache/apt/sources.list"
  if [ ! -s "$cache/apt/sources.list" ]; then
    echo "no Debian repository found in apt's configuration" >&2
    return 1
  fi
  apt_private -qq update
}

source_name() {  # source_name PACKAGE: the name of the .dsc that `apt-get source` would fetch, e.g. curl_7.88.1-10
  local dsc
  dsc=$(apt_private -qq source --print-uris "$1" | awk '$2 ~ /\.dsc$/ { print $2; exit }')
  [ -n "$dsc" ] || { echo "no source package $1 in the private lists" >&2; return 1; }
  echo "${dsc%.dsc}"
}

# The source versions, with the lists updated once per run (one run at a time
# touches them).
exec {apt_lock}>"$cache/apt.lock"
flock "$apt_lock"
apt_update
declare -A source_of=()
for pkg in "${sources[@]}"; do
  source_of[$pkg]=$(source_name "$pkg")
done
flock -u "$apt_lock"

# --- The cache key and its folder.
key=$(
  cat "$0" "$toolchain"
  "$host-g++-posix" --version | head -n1
  "$host-gcc-posix" --version | head -n1
  cmake --version | head -n1
  for pkg in "${sources[@]}"; do echo "${source_of[$pkg]}"; done
  dpkg-query -W -f '${Package} ${Version}\n' googletest libtomlplusplus-dev
)
key=$(echo "$key" | sha256sum | cut -c1-16)
deps=$cache/$key
prefix=$deps/prefix
stamps=$prefix/stamps
mkdir -p "$stamps"
echo "windows-deps: $deps (${source_of[*]})"
# One run builds a key at a time; others wait here and then find it built.
exec {key_lock}>"$deps.lock"
flock "$key_lock"

fetch_source() {  # fetch_source PACKAGE: unpacks it (patches applied) into $deps/src/PACKAGE
  local pkg=$1 dl=$deps/src/download-$1 dsc
  rm -rf "$dl" "$deps/src/$pkg"
  mkdir -p "$dl"
  (cd "$dl" && apt_private -qq source --download-only "$pkg" >/dev/null)
  dsc=$(ls "$dl"/*.dsc)
  # The key holds the version looked up above: refuse a newer one that came in since.
  if [ "$(basename "$dsc" .dsc)" != "${source_of[$pkg]}" ]; then
    echo "fetched $(basename "$dsc"), expected ${source_of[$pkg]}.dsc: run again" >&2
    return 1
  fi
  dpkg-source --no-check -x "$dsc" "$deps/src/$pkg" >/dev/null
  rm -rf "$dl"
}

cmake_lib() {  # cmake_lib NAME SOURCE ARGS...: configures, builds and installs
  local name=$1 src=$2; shift 2
  rm -rf "$deps/build/$name"
  cmake -S "$src" -B "$deps/build/$name" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVORLA_WINDOWS_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POLICY_VERSION_MINIMUM=3.5 "$@" >"$deps/build/$name.log"
  cmake --build "$deps/build/$name" -j "$jobs" >>"$deps/build/$name.log"
  cmake --install "$deps/build/$name" >>"$deps/build/$name.log"
  rm -rf "$deps/build/$name"
}

build() {  # build NAME: runs build_NAME unless its stamp is there
  local name=$1 start=$SECONDS
  [ -e "$stamps/$name" ] && return 0
  echo "windows-deps: building $name"
  mkdir -p "$deps/build" "$deps/src"
  if ! "build_$name" >"$deps/build/$name.out" 2>&1; then
    tail -n 40 "$deps/build/$name.out" "$deps/build/$name.log" 2>/dev/null
    echo "windows-deps: $name failed" >&2
    return 1
  fi
  rm -rf "$deps/src/$name"
  echo "windows-deps: $name built in $((SECONDS - start)) s"
  touch "$stamps/$name"
}

build_googletest() {
  cmake_lib googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

build_libyaml() {  # its CMake build, static; the package file it lacks is written here
  fetch_source libyaml
  cmake_lib libyaml "$deps/src/libyaml" -DBUILD_TESTING=OFF -DINSTALL_CMAKE_DIR=lib/cmake/yaml
  local version
  version=$(sed -n 's/^set (YAML_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\))$/\2/p' \
    "$deps/src/libyaml/CMakeLists.txt" | paste -sd.)
  mkdir -p "$prefix/lib/pkgconfig"
  # yaml.h declares its functions for a DLL unless told the library is static.
  cat >"$prefix/lib/pkgconfig/yaml-0.1.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: LibYAML
Description: Library to parse and emit YAML
Version: $version
Cflags: -I\${includedir} -DYAML_DECLARE_STATIC
Libs: -L\${libdir} -lyaml
PC
}

build_nghttp2() {  # HTTP/2 for libcurl; the library alone
  fetch_source nghttp2
  cmake_lib nghttp2 "$deps/src/nghttp2" -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON \
    -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF -DENABLE_FAILMALLOC=OFF -DENABLE_THREADS=OFF \
    -DHAVE_CLOCK_GETTIME=
  # (MinGW has both clock_gettime and GetTickCount64, a pair this nghttp2
  # release cannot link: its fallback clock is then left out. Windows' own is used.)
}

build_curl() {  # Schannel for TLS, nghttp2 for HTTP/2, no other optional part
  fetch_source curl
  cmake_lib curl "$deps/src/curl" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_MBEDTLS=OFF -DCURL_USE_BEARSSL=OFF \
    -DCURL_USE_NSS=OFF -DCURL_USE_WOLFSSL=OFF \
    -DUSE_NGHTTP2=ON -DNGHTTP2_INCLUDE_DIR="$prefix/include" -DNGHTTP2_LIBRARY="$prefix/lib/libnghttp2.a" \
    -DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
    -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
    -DENABLE_ARES=OFF
}

build_libidn2() {  # autotools; its own copy of the libunistring parts it needs
  fetch_source libidn2
  local src=$deps/src/libidn2
  (cd "$src" && ./configure --host=$host --prefix="$prefix" CC=$host-gcc-posix \
    --disable-shared --enable-static --disable-doc --disable-nls --disable-rpath \
    --disable-valgrind-tests --disable-gcc-warnings --without-libiconv-prefix \
    --without-libunistring-prefix >"$deps/build/libidn2.log" &&
    make -j "$jobs" -C gl >>"$deps/build/libidn2.log" &&
    make -j "$jobs" -C unistring >>"$deps/build/libidn2.log" &&
    make -j "$jobs" -C lib >>"$deps/build/libidn2.log" &&
    make -C lib install >>"$deps/build/libidn2.log" &&
    make install-pkgconfigDATA >>"$deps/build/libidn2.log")
}

build_tomlplusplus() {  # Debian's headers, used header-only (Debian's own library is Linux-only)
  rm -rf "$prefix/include/toml++" "$prefix/lib/cmake/tomlplusplus"
  cp -r /usr/include/toml++ "$prefix/include/"
  mkdir -p "$prefix/lib/cmake/tomlplusplus"
  cat >"$prefix/lib/cmake/tomlplusplus/tomlplusplusConfig.cmake" <<'CONFIG'
if(NOT TARGET tomlplusplus::tomlplusplus)
  add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)
  get_filename_component(_toml_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
  set_target_properties(tomlplusplus::tomlplusplus PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_toml_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS TOML_HEADER_ONLY=1)
  unset(_toml_prefix)
endif()
CONFIG
}

for lib in googletest libyaml nghttp2 curl libidn2 tomlplusplus; do
  build "$lib"
done
rm -rf "$deps/build" "$deps/src"
touch "$deps/used"
[ -z "$link" ] || ln -sfn "$prefix" "$link"
# Keys no run has used for a month (another toolchain, older sources).
find "$cache" -mindepth 2 -maxdepth 2 -name used -mtime +30 -printf '%h\n' | while read -r old; do
  if flock -n "$old.lock" true; then rm -rf "$old" "$old.lock"; fi
done
