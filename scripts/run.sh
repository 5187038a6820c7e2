#!/usr/bin/env bash
# The main job: build everything (Release), then, on the annual flow of the
# Nile, fit a two-state Gaussian model with the sarvetku tool, smooth with it
# and decode its most probable path. Prints the fit's table and the
# summaries and writes into out/nile/ the model, the smoothed CSV, its
# summary and SVG plot, and the decoded path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"
out="$root/out/nile"
bash "$root/scripts/setup.sh" core cli
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSARVETKU_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
mkdir -p "$out"
cd "$root"
sarvetku="$build/tools/sarvetku/sarvetku"
"$sarvetku" fit --data examples/nile/nile.csv --column flow --states 2 --family gaussian \
  --output "$out/model.json" --summary "$out/fit.json"
"$sarvetku" smooth \
  --model "$out/model.json" --data examples/nile/nile.csv \
  --column flow --time-column year \
  --output "$out/smoothed.csv" --summary "$out/summary.json" --plot "$out/smoothed.svg"
"$sarvetku" decode --model "$out/model.json" --data examples/nile/nile.csv --time-column year \
  --output "$out/decoded.csv" --summary "$out/decoded.json"
echo "wrote $out/: model.json, fit.json, smoothed.csv, summary.json, smoothed.svg, decoded.csv, decoded.json"
