#!/usr/bin/env bash
# Builds the benchmarks (Release, -DSARVETKU_BUILD_BENCH=ON) and runs the
# comparison against statsmodels, NumPy and the reference composition, which
# rewrites bench/RESULTS.md. Extra arguments go to bench/compare.py (see its
# --help). The Google Benchmark timings are run separately:
#   build/bench/bench/sarvetku_bench --benchmark_filter=...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
bash "$root/scripts/setup.sh" core perf compare
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSARVETKU_BUILD_BENCH=ON \
  -DSARVETKU_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
/usr/bin/python3 "$root/bench/compare.py" --build "$build" "$@"
