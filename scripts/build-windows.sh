#!/usr/bin/env bash
# Cross-builds Sarvetku.dll for 64-bit Windows with Debian's mingw-w64 (posix
# flavour). Highway's Debian package is built for Linux only, so its source
# package, of the very version of the installed libhwy-dev, is fetched and
# built once as a static mingw library into the cache folder.
# Usage: build-windows.sh [BUILD_DIR] [cmake arguments...]
#   BUILD_DIR  default build/windows; the DLL is BUILD_DIR/src/Sarvetku.dll
#   SARVETKU_CACHE_DIR  where Highway's build is kept (default build/cache)
# Without further arguments only the library is built (Release).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/windows}
[ $# -gt 0 ] && shift
cache=${SARVETKU_CACHE_DIR:-$root/build/cache}
bash "$root/scripts/setup.sh" core windows

# Debian's source entries are the machine's own binary entries with the type
# changed, kept in a private apt state so that the system's is not touched.
source_entries() {  # APT_DIR
  local apt=$1 file
  mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
  : >"$apt/sources.list"
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && sed -E 's/^Types:.*/Types: deb-src/' "$file" >"$apt/sources.list.d/$(basename "$file")"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] && sed -nE 's/^deb(\s)/deb-src\1/p' "$file" >>"$apt/sources.list"
  done
  return 0
}

build_highway() {  # VERSION INSTALL_DIR
  local version=$1 install=$2 work
  work=$(dirname "$install")
  # The download goes into the cache folder, which apt's sandbox user may
  # not be able to write.
  local apt_options=(-o "Dir::Etc::SourceList=$work/apt/sources.list"
                     -o "Dir::Etc::SourceParts=$work/apt/sources.list.d"
                     -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache"
                     -o "APT::Sandbox::User=$(id -un)")
  rm -rf "$work/source"
  source_entries "$work/apt"
  echo "build-windows: fetching Highway's source package, version $version" >&2
  # A source list the archive cannot serve (a third-party entry) only warns.
  apt-get "${apt_options[@]}" -qq update || true
  mkdir -p "$work/source"
  (cd "$work/source" && apt-get "${apt_options[@]}" -qq source "highway=$version" >/dev/null)
  local tree
  tree=$(find "$work/source" -mindepth 1 -maxdepth 1 -type d -name 'highway-*' | head -n 1)
  [ -n "$tree" ] || { echo "build-windows: no Highway source tree in $work/source" >&2; exit 1; }
  # Only the libraries it installs: its other programs would run under wine
  # as they are built. Its output goes to a log.
  local log="$work/highway-build.log"
  { cmake -S "$tree" -B "$work/highway-build" \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/x86_64-w64-mingw32.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
      -DHWY_ENABLE_TESTS=OFF -DHWY_ENABLE_EXAMPLES=OFF -DHWY_ENABLE_CONTRIB=OFF \
      -DHWY_ENABLE_INSTALL=ON -DCMAKE_INSTALL_PREFIX="$install" &&
    cmake --build "$work/highway-build" -j8 --target hwy hwy_test &&
    cmake --install "$work/highway-build"; } >"$log" 2>&1 \
    || { cat "$log" >&2; echo "build-windows: Highway did not build (log: $log)" >&2; exit 1; }
}

version=$(dpkg-query -W -f='${Version}' "libhwy-dev:$(dpkg --print-architecture)")
highway="$cache/highway-mingw-$version/install"
if [ ! -f "$highway/lib/cmake/hwy/hwy-config.cmake" ]; then
  build_highway "$version" "$highway"
fi

arguments=("$@")
[ ${#arguments[@]} -gt 0 ] || arguments=(-DCMAKE_BUILD_TYPE=Release -DSARVETKU_BUILD_TESTS=OFF)
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/x86_64-w64-mingw32.cmake" \
  -DCMAKE_PREFIX_PATH="$highway" -DSARVETKU_BUILD_TOOLS=OFF \
  "${arguments[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
echo "build-windows: $build/src/Sarvetku.dll"
