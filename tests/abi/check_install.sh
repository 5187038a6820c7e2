#!/usr/bin/env bash
# Installs the built project into a scratch prefix, then configures, builds
# and runs a small consumer that finds it with find_package(Sarvetku).
# Usage: check_install.sh BUILD_DIR CONSUMER_SOURCE_DIR SCRATCH_DIR [SANITIZERS]
# A sanitized library needs a consumer built with the same sanitizers.
set -euo pipefail
build=$1
consumer=$2
scratch=$3
sanitize_flags=${4:+-fsanitize=$4}
rm -rf "$scratch"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
test -f "$scratch/prefix/include/sarvetku.h"
cmake -S "$consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$scratch/prefix" \
  -DCMAKE_CXX_FLAGS="$sanitize_flags" -DCMAKE_EXE_LINKER_FLAGS="$sanitize_flags" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
LD_LIBRARY_PATH="$scratch/prefix/lib:$scratch/prefix/lib64:${LD_LIBRARY_PATH:-}" \
  "$scratch/consumer/consumer"
