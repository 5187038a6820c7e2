#!/usr/bin/env bash
# Builds the library and the modelling layer (Release) and times fits
# against statsmodels and pomegranate in one run (bench/models/fit_bench.py;
# extra arguments go to it, e.g. --quick).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/bench-models"
bash "$root/scripts/setup.sh" core models
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSARVETKU_BUILD_TESTS=OFF \
  -DSARVETKU_BUILD_TOOLS=OFF -DSARVETKU_BUILD_EXAMPLES=OFF -DSARVETKU_BUILD_PYTHON_HELPER=OFF >/dev/null
cmake --build "$build" -j8 --target Sarvetku SarvetkuModels >/dev/null
/usr/bin/python3 "$root/bench/models/fit_bench.py" "$build" "$@"
