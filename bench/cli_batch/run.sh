#!/usr/bin/env bash
# Throughput of `sarvetku smooth` in batch mode: 10,000 sequences of
# n = 1,000 steps, K = 4 states (emission weights, 0.9 GB of CSV), smoothed
# with 1, 2, 4 and every thread, the results CSV written to /dev/null.
# Prints, per thread count, the wall time of the whole command (reading,
# smoothing, formatting, writing), sequences per second, the speed-up over
# one thread and the parallel efficiency (speed-up / threads).
#
#   bash bench/cli_batch/run.sh            # the measured case
#   SEQUENCES=1000 bash bench/cli_batch/run.sh   # a quicker one
#
# Not part of the test run. The data is generated once (fixed seed) under
# build/bench/cli_batch/ and reused.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/release"
work="$root/build/bench/cli_batch"
sequences=${SEQUENCES:-10000}
length=${LENGTH:-1000}
bash "$root/scripts/setup.sh" core cli
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSARVETKU_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
tool="$build/tools/sarvetku/sarvetku"

. "$root/bench/cli_batch/weights_data.sh"

cores=$(nproc)
counts=(1 2 4 "$cores")
echo "sarvetku smooth batch mode: $sequences sequences, n = $length, K = 4, $cores cores"
printf '%8s %10s %14s %9s %11s\n' threads seconds sequences/s speed-up efficiency
base=""
for threads in $(printf '%s\n' "${counts[@]}" | awk '!seen[$0]++'); do
  [ "$threads" -le "$cores" ] || continue
  start=$(date +%s.%N)
  "$tool" smooth -m "$model" -d "$data" -i sequence -j "$threads" -o /dev/null 2>/dev/null
  end=$(date +%s.%N)
  awk -v t="$threads" -v s="$start" -v e="$end" -v n="$sequences" -v base="${base:-0}" 'BEGIN {
    seconds = e - s; if (base == 0) base = seconds
    speedup = base / seconds
    printf "%8d %10.2f %14.0f %9.2f %11.2f\n", t, seconds, n / seconds, speedup, speedup / t }'
  [ -n "$base" ] || base=$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')
done
