#!/usr/bin/env bash
# The main job: build everything (Release), then smooth the annual flow of the
# Nile with the sarvetku tool. Prints the summary and writes the results CSV,
# the summary JSON and the SVG plot into out/nile/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"
out="$root/out/nile"
bash "$root/scripts/setup.sh" core cli
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSARVETKU_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
mkdir -p "$out"
cd "$root"
"$build/tools/sarvetku/sarvetku" smooth \
  --model examples/nile/nile_model.json --data examples/nile/nile.csv \
  --column flow --time-column year \
  --output "$out/smoothed.csv" --summary "$out/summary.json" --plot "$out/smoothed.svg"
echo "wrote $out/smoothed.csv, $out/summary.json and $out/smoothed.svg"
