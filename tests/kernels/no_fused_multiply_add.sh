#!/usr/bin/env bash
# The library's machine code holds no fused multiply-add: Highway compiles the
# AVX2 and AVX-512 kernels with FMA enabled as a target feature, and only
# -ffp-contract=off (and never calling MulAdd) keeps products rounded on
# their own. The AVX2 kernels must be there, or the check proves nothing.
set -euo pipefail
library="$1"
[ "$(uname -m)" = "x86_64" ] || exit 77
code=$(objdump -d --no-show-raw-insn "$library")
if grep -qiE '\svf(n)?m(add|sub)' <<<"$code"; then
  echo "fused multiply-add in $library:" >&2
  grep -iE '\svf(n)?m(add|sub)' <<<"$code" | head >&2 || true
  exit 1
fi
grep -qE 'vdivpd\s.*%ymm' <<<"$code" || { echo "no AVX2 kernel in $library" >&2; exit 1; }
