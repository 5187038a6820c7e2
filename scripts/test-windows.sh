#!/usr/bin/env bash
# Builds Sarvetku.dll and its Windows tests with mingw-w64 and runs them
# under wine (tests/windows/CMakeLists.txt lists them; docs/windows.md says
# which tests run where). Run by scripts/test.sh; exits non-zero when any
# test fails.
# Usage: test-windows.sh [BUILD_DIR]   (default build/windows-test)
#   SARVETKU_CACHE_DIR  Highway's mingw build and the wine prefix (default build/cache)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/windows-test}
cache=${SARVETKU_CACHE_DIR:-$root/build/cache}
bash "$root/scripts/setup.sh" core windows

# Console programs only: no debug channels, no .NET or HTML engine to install.
mkdir -p "$cache"
export WINEPREFIX
WINEPREFIX=$(cd "$cache" && pwd)/wine-prefix
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix is made once, before any test starts wine, and kept.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "test-windows: creating the wine prefix $WINEPREFIX" >&2
  if ! wineboot -i >"$cache/wineboot.log" 2>&1 || ! wineserver -w; then
    cat "$cache/wineboot.log" >&2
    echo "test-windows: wine could not create its prefix in $WINEPREFIX" >&2
    exit 1
  fi
fi
trap 'wineserver -k 2>/dev/null || true' EXIT

SARVETKU_CACHE_DIR=$cache bash "$root/scripts/build-windows.sh" "$build" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSARVETKU_BUILD_TESTS=ON
ctest --test-dir "$build" --output-on-failure -j8
# What ran: the targets the equivalence test forced, the golden counts.
grep -hE '^(targets tested|golden vectors|checking on a thread)' "$build/Testing/Temporary/LastTest.log" \
  | sort | uniq -c
