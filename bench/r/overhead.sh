#!/usr/bin/env bash
# The R binding's overhead: hmm_forward + hmm_backward at n = 10^6 for K = 2,
# 4 and 8 against the library's own Forward + Backward, in one run, and the
# memory the R calls take beyond their results.
# Usage: bench/r/overhead.sh [BUILD_DIR] [N] [RUNS]
#   BUILD_DIR: a CMake build directory with src/libSarvetku.so (default
#   build/release, built when missing). The R package is installed from
#   bindings/r into a temporary library.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(mkdir -p "${1:-$root/build/release}" && cd "${1:-$root/build/release}" && pwd)
if [ ! -f "$build/src/libSarvetku.so" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j8 --target Sarvetku
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -I"$root/include" "$root/bench/r/library_time.c" -o "$work/library_time" \
  -L"$build/src" -Wl,-rpath,"$build/src" -lSarvetku
mkdir -p "$work/rlib"
R CMD INSTALL --preclean --clean --no-multiarch -l "$work/rlib" "$root/bindings/r" \
  >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; exit 1; }
R_LIBS="$work/rlib" Rscript "$root/bench/r/overhead.R" "$work/library_time" "${2:-1000000}" "${3:-7}"
