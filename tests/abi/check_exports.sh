#!/usr/bin/env bash
# The dynamic symbol table of the built library must hold exactly the
# library's exported functions: no mangled C++ names, no helpers.
# Usage: check_exports.sh LIBRARY EXPECTED_LIST
set -euo pipefail
library=$1
expected=$2
actual=$(nm -D --defined-only "$library" | awk '{print $NF}' | sort)
if ! diff <(sort "$expected") <(printf '%s\n' "$actual"); then
  echo "exported symbols of $library differ from $expected (< expected, > actual)" >&2
  exit 1
fi
echo "$(wc -l < "$expected") exports, as expected"
