#!/usr/bin/env bash
# The export table of the built DLL must hold exactly the library's exported
# functions, by their undecorated names: no C++ names, no helpers, nothing of
# the runtime linked into it.
# Usage: check_pe_exports.sh DLL EXPECTED_LIST
set -euo pipefail
dll=$1
expected=$2
table=$(x86_64-w64-mingw32-objdump -p "$dll")
# The names follow the "[Ordinal/Name Pointer] Table" line, one "[ i] name"
# per line, up to the first blank line.
actual=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
              names && NF == 0 { exit }
              names { print $NF }' <<<"$table" | sort)
[ -n "$actual" ] || { echo "$dll has no export table" >&2; exit 1; }
if ! diff <(sort "$expected") <(printf '%s\n' "$actual"); then
  echo "exported names of $dll differ from $expected (< expected, > actual)" >&2
  exit 1
fi
echo "$(wc -l < "$expected") exports, as expected"
