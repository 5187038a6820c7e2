#!/usr/bin/env bash
# The tool's batch mode against the floor of its text work, side by side in
# one run: `sarvetku smooth -j 1` on the K = 4 weights file (results CSV to a
# file), then sarvetku_text_floor on the same file (parsing its 4 weights
# per step with std::from_chars, formatting 12 doubles per step with fmt into
# one reused buffer, written to a file). Each is run ROUNDS times in
# alternation and the fastest of each kept; prints ns per step and the ratio.
#
#   bash bench/cli_batch/floor.sh                       # 1,000 sequences of n = 1,000
#   SEQUENCES=200 ROUNDS=5 bash bench/cli_batch/floor.sh
#   BASELINE=/path/to/older/sarvetku bash bench/cli_batch/floor.sh   # and another build
#
# Not part of the test run. Data under build/bench/cli_batch/ (fixed seed).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/release"
work="$root/build/bench/cli_batch"
sequences=${SEQUENCES:-1000}
length=${LENGTH:-1000}
rounds=${ROUNDS:-3}
bash "$root/scripts/setup.sh" core cli perf
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSARVETKU_BUILD_TESTS=OFF \
  -DSARVETKU_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j8 --target sarvetku sarvetku_text_floor >/dev/null
tool="$build/tools/sarvetku/sarvetku"
floor="$build/bench/sarvetku_text_floor"

. "$root/bench/cli_batch/weights_data.sh"
steps=$((sequences * length))

# Nanoseconds per step of one batch-mode run of the tool $1.
tool_ns() {
  local start end
  start=$(date +%s.%N)
  "$1" smooth -m "$model" -d "$data" -i sequence -j 1 -o "$work/results.csv" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v n="$steps" 'BEGIN { printf "%.1f", 1e9 * (e - s) / n }'
}
smaller() { awk -v a="$1" -v b="${2:-1e30}" 'BEGIN { print (a < b) ? a : b }'; }

best_tool="" best_baseline="" best_floor="" floor_line=""
for _ in $(seq "$rounds"); do
  best_tool=$(smaller "$(tool_ns "$tool")" "$best_tool")
  if [ -n "${BASELINE:-}" ]; then
    best_baseline=$(smaller "$(tool_ns "$BASELINE")" "$best_baseline")
  fi
  line=$("$floor" "$data" "$work/floor.csv")
  ns=$(awk '{ print $10 }' <<<"$line")
  if awk -v a="$ns" -v b="${best_floor:-1e30}" 'BEGIN { exit !(a < b) }'; then
    best_floor=$ns floor_line=$line
  fi
done
rm -f "$work/results.csv" "$work/floor.csv"
echo "K = 4, $sequences sequences of n = $length, one thread, best of $rounds"
echo "floor: $floor_line"
awk -v t="$best_tool" -v f="$best_floor" 'BEGIN {
  printf "sarvetku smooth -j 1: %.1f ns/step   floor: %.1f ns/step   ratio: %.2f\n", t, f, t / f }'
if [ -n "${BASELINE:-}" ]; then
  awk -v t="$best_baseline" -v f="$best_floor" 'BEGIN {
    printf "baseline -j 1:        %.1f ns/step   ratio: %.2f\n", t, t / f }'
fi
