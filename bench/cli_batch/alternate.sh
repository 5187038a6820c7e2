#!/usr/bin/env bash
# Two builds of the tool side by side in one session: `sarvetku smooth` in
# batch mode (results CSV to a file) run with OLD and with NEW in
# alternation, ROUNDS times each, on K = 4 (1,000 sequences of n = 1,000) and
# K = 2 (2,000 of n = 500) weights files, with one thread pinned to the CPUs
# CPUS1 and with eight threads pinned to CPUS8. Prints each build's fastest
# and median wall time, OLD / NEW of both (above 1: NEW is faster) and each
# build's largest peak resident memory over its runs.
#
#   bash bench/cli_batch/alternate.sh OLD/sarvetku NEW/sarvetku
#   ROUNDS=15 CPUS1=6,7 CPUS8=6-13 bash bench/cli_batch/alternate.sh OLD NEW
#
# CASES (lines of "K sequences length"), THREADS (the thread counts; CPUS8
# pins every count above 1) and OUTPUT (a file, or a device such as
# /dev/null, which gets the results only once every sequence is done) choose
# other runs, e.g. long sequences:
#
#   CASES="4 20 100000" THREADS="1 4" bash bench/cli_batch/alternate.sh OLD NEW
#
# Not part of the test run. Data under build/bench/cli_batch/ (fixed seed).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work="$root/build/bench/cli_batch"
old=$(realpath "$1")
new=$(realpath "$2")
rounds=${ROUNDS:-11}
cpus1=${CPUS1:-6,7}
cpus8=${CPUS8:-6-13}
cases=${CASES:-"4 1000 1000
2 2000 500"}
thread_counts=${THREADS:-"1 8"}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
results=${OUTPUT:-$out/r.csv}

# seconds THREADS CPUS TOOL: the wall time of one run; its peak resident
# memory (kB) goes to the file $out/rss.
seconds() {
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -o "$out/rss" -f %M \
    taskset -c "$2" "$3" smooth -m "$model" -d "$data" -i sequence -j "$1" -o "$results" </dev/null 2>/dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

# summary FILE: fastest and median of the times in FILE.
summary() {
  sort -n "$1" | awk '{ t[NR] = $1 } END {
    m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
    printf "%.3f %.3f", t[1], m }'
}

printf '%-22s %8s %14s %14s %14s %19s\n' case threads "old min/med" "new min/med" "old/new" \
  "peak MB old/new"
while read -r states sequences length; do
  [ -n "$states" ] || continue
  . "$root/bench/cli_batch/weights_data.sh"
  for threads in $thread_counts; do
    cpus=$cpus1
    [ "$threads" = 1 ] || cpus=$cpus8
    : >"$out/old" && : >"$out/new"
    orss=0 nrss=0
    for _ in $(seq "$rounds"); do
      seconds "$threads" "$cpus" "$old" >>"$out/old"
      orss=$(awk -v a="$orss" '{ print ($1 > a) ? $1 : a }' "$out/rss")
      seconds "$threads" "$cpus" "$new" >>"$out/new"
      nrss=$(awk -v a="$nrss" '{ print ($1 > a) ? $1 : a }' "$out/rss")
    done
    read -r omin omed <<<"$(summary "$out/old")"
    read -r nmin nmed <<<"$(summary "$out/new")"
    printf '%-22s %8s %14s %14s %6.3f/%-6.3f %9.0f/%-9.0f\n' "K=$states ${sequences}x$length" "$threads" \
      "$omin/$omed" "$nmin/$nmed" "$(awk -v a="$omin" -v b="$nmin" 'BEGIN{print a/b}')" \
      "$(awk -v a="$omed" -v b="$nmed" 'BEGIN{print a/b}')" "$((orss / 1024))" "$((nrss / 1024))"
  done
done <<<"$cases"
