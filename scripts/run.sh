#!/usr/bin/env bash
# The main job: build the library and run the example host on it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"
bash "$root/scripts/setup.sh" core perf
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSARVETKU_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
"$build/examples/sarvetku_example_host" "$build/src/libSarvetku.so"
