#!/usr/bin/env bash
# Builds everything and runs every test; exits non-zero when any test fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/test"
bash "$root/scripts/setup.sh" core cli
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
# Which vector targets the per-target tests ran on this CPU, for the log.
"$build/tests/kernels/sarvetku_kernels_test" --gtest_filter='FastEntries.AtLeast*' | grep 'targets tested'
bash "$root/scripts/test-bindings.sh" "$build"
bash "$root/scripts/test-reliability.sh"
