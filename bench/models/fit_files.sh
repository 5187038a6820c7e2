#!/usr/bin/env bash
# Writes the model files that `sarvetku fit` gives for the shipped examples
# and for simulated sets of every family (one and many sequences, gaps, 1 to
# 9 states), on 1 and 8 threads, and what `smooth` and `decode` write for
# each model and its data, into OUT_DIR. Two builds of the layer give
# the same bits when `diff -r` finds no difference between their OUT_DIRs
# (data files are named relative to OUT_DIR, as the model files record them).
#
# Usage: bench/models/fit_files.sh SARVETKU_TOOL OUT_DIR
set -euo pipefail
if [[ $# -ne 2 ]]; then
  echo "usage: $0 SARVETKU_TOOL OUT_DIR" >&2
  exit 2
fi
tool=$(realpath "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$2/data"
cd "$2"
out=.
for series in nile discoveries faithful dax; do cp "$root"/examples/$series/*.csv data/; done

# fit NAME DATA OPTIONS...: model files on 1 and 8 threads, then smooth and
# decode under the first.
fit() {
  local name=$1 data=$2
  shift 2
  local id=() options=("$@")
  for ((i = 0; i + 1 < ${#options[@]}; ++i)); do
    [[ ${options[i]} == --id-column ]] && id=(--id-column "${options[i + 1]}")
  done
  for threads in 1 8; do
    "$tool" fit --data "$data" "$@" --threads "$threads" --max-iter 200 \
      -o "$out/$name.t$threads.json" 2>>"$out/fit.log"
  done
  "$tool" smooth -m "$out/$name.t1.json" -d "$data" "${id[@]}" -o "$out/$name.smoothed.csv" \
    -s "$out/$name.smoothed.json" 2>>"$out/fit.log"
  "$tool" decode -m "$out/$name.t1.json" -d "$data" "${id[@]}" -o "$out/$name.decoded.csv" \
    --summary "$out/$name.decoded.json" 2>>"$out/fit.log"
}

# simulate NAME STEPS SEQUENCES SEED MODEL_JSON: data/NAME.csv, every 37th
# observation cell emptied (missing).
simulate() {
  local name=$1 steps=$2 sequences=$3 seed=$4 model=$5
  printf '%s\n' "$model" >"$out/data/$name.model.json"
  "$tool" simulate -m "$out/data/$name.model.json" -n "$steps" --sequences "$sequences" \
    --seed "$seed" -o "$out/data/$name.full.csv" 2>>"$out/fit.log"
  awk -F, -v OFS=, 'NR > 1 && NR % 37 == 0 { $NF = "" } { print }' \
    "$out/data/$name.full.csv" >"$out/data/$name.csv"
}

fit nile data/nile.csv --column flow --states 2 --family gaussian
fit discoveries data/discoveries.csv --column count --states 1..3 \
  --family poisson
fit faithful data/faithful.csv --columns eruptions,waiting --states 2 \
  --family mvgaussian
fit faithful-diag data/faithful.csv --columns eruptions,waiting --states 3 \
  --family mvgaussian --covariance diag
fit dax data/dax_returns.csv --column return --states 3 --family gaussian

gaussian3='{"init": [0.5, 0.3, 0.2],
 "transitions": [[0.95, 0.04, 0.01], [0.03, 0.9, 0.07], [0.02, 0.08, 0.9]],
 "emission": {"family": "gaussian", "mean": [-2.0, 0.0, 3.0], "sd": [0.5, 1.0, 0.7]}}'
simulate gaussian-long 20000 1 11 "$gaussian3"
simulate gaussian-many 300 40 12 "$gaussian3"
fit gaussian-long "$out/data/gaussian-long.csv" --column observation --states 3 --family gaussian
fit gaussian-many "$out/data/gaussian-many.csv" --column observation --id-column sequence \
  --states 2..4 --family gaussian
fit gaussian-nine "$out/data/gaussian-many.csv" --column observation --id-column sequence \
  --states 9 --family gaussian --starts 2

simulate poisson 400 8 13 '{"init": [0.4, 0.6], "transitions": [[0.9, 0.1], [0.2, 0.8]],
 "emission": {"family": "poisson", "rate": [1.5, 7.0]}}'
fit poisson "$out/data/poisson.csv" --column observation --id-column sequence --states 1..5 \
  --family poisson

mv='{"init": [0.5, 0.5], "transitions": [[0.9, 0.1], [0.15, 0.85]],
 "emission": {"family": "mvgaussian", "covariance": "full", "mean": [[0.0, 1.0, -1.0], [2.0, 0.0, 1.0]],
  "cov": [[[1.0, 0.3, 0.1], [0.3, 1.0, 0.2], [0.1, 0.2, 1.0]],
          [[0.5, -0.1, 0.0], [-0.1, 0.7, 0.1], [0.0, 0.1, 0.9]]]}}'
simulate mv 500 6 14 "$mv"
fit mv-full "$out/data/mv.csv" --columns x1,x2,x3 --id-column sequence --states 2..3 \
  --family mvgaussian
fit mv-diag "$out/data/mv.csv" --columns x1,x2,x3 --id-column sequence --states 2..3 \
  --family mvgaussian --covariance diag
fit mv-pair "$out/data/mv.csv" --columns x1,x2 --id-column sequence --states 9 \
  --family mvgaussian --starts 2

simulate categorical 600 5 15 '{"init": [0.5, 0.5], "transitions": [[0.8, 0.2], [0.3, 0.7]],
 "emission": {"family": "categorical", "symbols": ["a", "b", "c", "d"],
  "prob": [[0.6, 0.2, 0.1, 0.1], [0.1, 0.2, 0.3, 0.4]]}}'
fit categorical "$out/data/categorical.csv" --column observation --id-column sequence \
  --states 1..3 --family categorical
fit categorical-nine "$out/data/categorical.csv" --column observation --id-column sequence \
  --states 9 --family categorical --starts 2

echo "$(ls ./*.t?.json | wc -l) model files, $(ls ./*.csv | wc -l) smoothed and decoded files in $(pwd)"
