#!/usr/bin/env bash
# The reliability checks, run by scripts/test.sh after the main test suite:
#   1. the whole suite built with AddressSanitizer + UndefinedBehaviorSanitizer
#      (-fno-sanitize-recover=all), all but the tests labelled `bindings`: any
#      finding fails its test;
#   1a. the kernels' per-target test built at -O0 with the same sanitizers, where
#      every vector local lives on the stack;
#   2. the concurrency test, the tool's batch mode (Gaussian and Poisson,
#      8 threads) and the modelling layer's tests built with ThreadSanitizer;
#   3. valgrind memcheck on the host-entry tests (CTest label `host`), the
#      example host and the golden checker: no error, no leak;
#   4. each libFuzzer target for SARVETKU_FUZZ_SECONDS (default 60) seconds;
#   5. the golden vectors against the library built by gcc and by clang at -O0
#      and -O3 and by aarch64-linux-gnu-g++ (run under qemu-aarch64), and the
#      hardening of each of those files;
#   6. Forward and Backward on n = 10,000,000, K = 2 and n = 100,000, K = 256:
#      finite results, rows summing to 1, peak memory within the documented bound.
# Exits non-zero at the first check that fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" core cli reliability

jobs=$(nproc)
fuzz_seconds=${SARVETKU_FUZZ_SECONDS:-60}
out="$root/build/reliability"
normal="$root/build/test"
mkdir -p "$out"

step() {
  printf '\n== reliability: %s (at %ds)\n' "$*" "$SECONDS"
}

configure_and_build() {  # BUILD_DIR [cmake arguments...] -- [targets...]
  local dir=$1; shift
  local args=() targets=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  targets=("$@")
  cmake -S "$root" -B "$dir" "${args[@]}" >/dev/null
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$dir" -j"$jobs" --target "${targets[@]}" >/dev/null
  else
    cmake --build "$dir" -j"$jobs" >/dev/null
  fi
}

step "AddressSanitizer + UndefinedBehaviorSanitizer, the whole suite"
configure_and_build "$out/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSARVETKU_SANITIZE=address,undefined
# Tests labelled `bindings` load the library into Python or R, which cannot
# load a sanitized library; they run in the ordinary build only.
ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$out/asan" --output-on-failure -j"$jobs" -LE bindings
"$out/asan/tests/kernels/sarvetku_kernels_test" --gtest_filter='FastEntries.AtLeast*' \
  | grep 'targets tested'

# Unoptimised, every local of the vector kernels lives on the (fake) stack:
# the build in which a misaligned frame would show.
step "AddressSanitizer + UndefinedBehaviorSanitizer at -O0, the kernels on every target"
configure_and_build "$out/asan-O0" -DCMAKE_BUILD_TYPE=Debug -DSARVETKU_SANITIZE=address,undefined \
  -DSARVETKU_BUILD_EXAMPLES=OFF -DSARVETKU_BUILD_TOOLS=OFF \
  -- sarvetku_kernels_test
ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
UBSAN_OPTIONS=print_stacktrace=1 \
  "$out/asan-O0/tests/kernels/sarvetku_kernels_test" --gtest_brief=1

step "ThreadSanitizer, the concurrency test, the tool's batch mode and the modelling layer"
configure_and_build "$out/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSARVETKU_SANITIZE=thread \
  -DSARVETKU_BUILD_EXAMPLES=OFF -DSARVETKU_BUILD_TOOLS=ON -- \
  sarvetku_concurrency_test sarvetku sarvetku_models_tests sarvetku_lanes_test
TSAN_OPTIONS=halt_on_error=1 "$out/tsan/tests/concurrency/sarvetku_concurrency_test"
bash "$root/tests/tools/tsan_batch_run.sh" "$out/tsan/tools/sarvetku/sarvetku" "$out/tsan-batch"
TSAN_OPTIONS=halt_on_error=1 "$out/tsan/tests/models/sarvetku_models_tests"
TSAN_OPTIONS=halt_on_error=1 "$out/tsan/tests/models/sarvetku_lanes_test" --gtest_brief=1

step "valgrind memcheck, the host-entry tests"
configure_and_build "$normal" -DCMAKE_BUILD_TYPE=RelWithDebInfo
/usr/bin/python3 "$root/scripts/valgrind-tests.py" "$normal" -L host
memcheck=(valgrind --quiet --error-exitcode=97 --leak-check=full
          --errors-for-leak-kinds=definite,indirect,possible)
"${memcheck[@]}" "$normal/examples/sarvetku_example_host" "$normal/src/libSarvetku.so" >/dev/null
"${memcheck[@]}" "$normal/tests/golden/sarvetku_golden_check" "$root/tests/golden/vectors.txt"

step "libFuzzer, each target for ${fuzz_seconds}s"
CC=clang CXX=clang++ configure_and_build "$out/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSARVETKU_BUILD_FUZZERS=ON -DSARVETKU_BUILD_TESTS=OFF -DSARVETKU_BUILD_EXAMPLES=OFF -DSARVETKU_BUILD_TOOLS=OFF \
  -DSARVETKU_SANITIZE=address,undefined -- \
  sarvetku_fuzz_forward sarvetku_fuzz_backward sarvetku_fuzz_inner
pids=()
for target in forward backward inner; do
  corpus="$out/fuzz-corpus/$target"
  rm -rf "$corpus" "$out/fuzz-artifacts/$target"
  mkdir -p "$corpus" "$out/fuzz-artifacts/$target"
  cp "$root/fuzz/corpus/$target/"* "$corpus/"
  "$out/fuzz/fuzz/sarvetku_fuzz_$target" -max_total_time="$fuzz_seconds" -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$out/fuzz-artifacts/$target/" "$corpus" \
    >"$out/fuzz-$target.log" 2>&1 &
  pids+=($!)
done
fuzz_failed=0
for i in 0 1 2; do
  target=$(echo forward backward inner | cut -d' ' -f$((i + 1)))
  if wait "${pids[$i]}"; then
    echo "fuzz $target: $(grep -E '^stat::number_of_executed_units' "$out/fuzz-$target.log" \
      | awk '{print $2}') executions, $(grep -Eo 'cov: [0-9]+' "$out/fuzz-$target.log" \
      | tail -n 1) edges, no finding"
  else
    fuzz_failed=1
    echo "fuzz $target: FINDING (input kept in $out/fuzz-artifacts/$target/)"
    tail -n 40 "$out/fuzz-$target.log"
  fi
done
[ "$fuzz_failed" -eq 0 ]

step "golden vectors across compilers, optimisation levels and processors"
exact_flags=$(cmake -P "$root/cmake/SarvetkuFlags.cmake")
golden_check() {  # NAME LIBRARY_BUILD_DIR CXX [RUNNER...]
  local name=$1 dir=$2 cxx=$3; shift 3
  # shellcheck disable=SC2086
  "$cxx" -std=c++17 -O2 $exact_flags -Wall -Wextra -I"$root/include" -I"$root/reference" \
    -I"$root/tests" "$root/tests/golden/check_golden.cpp" -L"$dir/src" -lSarvetku \
    -o "$dir/golden_check" \
    -Wl,-rpath-link,/usr/lib/aarch64-linux-gnu
  printf '%-14s ' "$name"
  LD_LIBRARY_PATH="$dir/src" "$@" "$dir/golden_check" "$root/tests/golden/vectors.txt"
  bash "$root/tests/hardening/check_hardening.sh" "$dir/src/libSarvetku.so" >/dev/null
}
library_only=(-DSARVETKU_BUILD_TESTS=OFF -DSARVETKU_BUILD_EXAMPLES=OFF -DSARVETKU_BUILD_TOOLS=OFF)
for compiler in gcc clang; do
  cxx=$([ "$compiler" = gcc ] && echo g++ || echo clang++)
  CC=$compiler CXX=$cxx configure_and_build "$out/golden-$compiler-O0" "${library_only[@]}" \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g"
  golden_check "$compiler -O0" "$out/golden-$compiler-O0" "$cxx"
  CC=$compiler CXX=$cxx configure_and_build "$out/golden-$compiler-O3" "${library_only[@]}" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG"
  golden_check "$compiler -O3" "$out/golden-$compiler-O3" "$cxx"
done
configure_and_build "$out/golden-aarch64" "${library_only[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/aarch64-linux-gnu.cmake"
# Multiarch libraries (Highway's run time) live apart from the cross sysroot.
golden_check "aarch64 -O3" "$out/golden-aarch64" aarch64-linux-gnu-g++ \
  env QEMU_LD_PREFIX=/usr/aarch64-linux-gnu \
  LD_LIBRARY_PATH="$out/golden-aarch64/src:/usr/lib/aarch64-linux-gnu" qemu-aarch64

step "long inputs and their peak memory"
# Peak resident size of one call must stay within: the process without any
# call + the caller's arrays + the heap bound of tests/long_inputs/memory_bound.h
# (docs/library.md and docs/performance.md state it) + an allowance for page rounding and the allocator's
# top pad.
allowance_kib=16384
long_input="$normal/tests/long_inputs/sarvetku_long_input"
peak_kib() {  # the "Maximum resident set size" of /usr/bin/time -v output in $1
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"
}
/usr/bin/time -v "$long_input" baseline 1 1 2>"$out/long-baseline.time"
baseline_kib=$(peak_kib "$out/long-baseline.time")
for call in "forward 10000000 2" "backward 10000000 2" "forward 100000 256" "backward 100000 256"; do
  # shellcheck disable=SC2086
  report=$(/usr/bin/time -v "$long_input" $call 2>"$out/long.time")
  peak=$(peak_kib "$out/long.time")
  host=$(sed -E 's/.*host arrays ([0-9]+) bytes.*/\1/' <<<"$report")
  bound=$(sed -E 's/.*heap bound ([0-9]+) bytes.*/\1/' <<<"$report")
  limit=$((baseline_kib + (host + bound) / 1024 + allowance_kib))
  echo "$report; peak $peak KiB, limit $limit KiB"
  if [ "$peak" -gt "$limit" ]; then
    echo "long input $call: peak memory $peak KiB above the stated bound ($limit KiB)" >&2
    exit 1
  fi
done

printf '\nreliability: every check passed in %ds\n' "$SECONDS"
