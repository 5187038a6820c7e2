#!/usr/bin/env bash
# The main job: build everything (Release), then on three real series shipped
# in examples/ fit a model with the sarvetku tool, smooth with it and decode
# its most probable path:
#   - the annual flow of the Nile (examples/nile): two Gaussian states;
#   - the yearly counts of great discoveries (examples/discoveries): Poisson,
#     K from 1 to 3, the lowest BIC written;
#   - Old Faithful's eruptions and waiting times (examples/faithful): two
#     states of a two-column Gaussian.
# Prints the fits' tables and the summaries, and writes into out/<series>/
# the model, the fit's summary, the smoothed CSV, its summary and SVG plot,
# and the decoded path with its summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"
bash "$root/scripts/setup.sh" core cli
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSARVETKU_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
cd "$root"
sarvetku="$build/tools/sarvetku/sarvetku"

# fit, then smooth, then decode one series. $1: name, $2: data file, $3: time
# column ("" for none), then the fit's options.
fit_smooth_decode() {
  local name=$1 data=$2 time=$3
  shift 3
  local out="$root/out/$name"
  local timeOption=()
  [[ -n $time ]] && timeOption=(--time-column "$time")
  mkdir -p "$out"
  echo "== $name"
  "$sarvetku" fit --data "$data" "$@" --output "$out/model.json" --summary "$out/fit.json"
  "$sarvetku" smooth --model "$out/model.json" --data "$data" "${timeOption[@]}" \
    --output "$out/smoothed.csv" --summary "$out/summary.json" --plot "$out/smoothed.svg"
  "$sarvetku" decode --model "$out/model.json" --data "$data" "${timeOption[@]}" \
    --output "$out/decoded.csv" --summary "$out/decoded.json"
  echo "wrote $out/: model.json, fit.json, smoothed.csv, summary.json, smoothed.svg, decoded.csv, decoded.json"
}

fit_smooth_decode nile examples/nile/nile.csv year --column flow --states 2 --family gaussian
fit_smooth_decode discoveries examples/discoveries/discoveries.csv year \
  --column count --states 1..3 --family poisson
fit_smooth_decode faithful examples/faithful/faithful.csv "" \
  --columns eruptions,waiting --states 2 --family mvgaussian
