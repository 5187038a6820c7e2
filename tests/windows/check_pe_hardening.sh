#!/usr/bin/env bash
# Reads the hardening of a built DLL back from its PE header:
#   ASLR      DYNAMIC_BASE, with its relocations kept (.reloc)
#   64-bit    HIGH_ENTROPY_VA (a base anywhere in the 64-bit address space)
#   DEP       NX_COMPAT (no data page executable)
#   imports   only the system's own DLLs: the C++ and threads runtime is
#             linked in, so nothing has to be shipped beside the DLL
# Usage: check_pe_hardening.sh DLL
set -euo pipefail
dll=${1:?usage: check_pe_hardening.sh DLL}
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

header=$(x86_64-w64-mingw32-objdump -p "$dll")
sections=$(x86_64-w64-mingw32-objdump -h "$dll")
characteristics=$(sed -n '/^DllCharacteristics/,/^SizeOfStackReserve/p' <<<"$header")
for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
  grep -qw "$flag" <<<"$characteristics" || fail "DllCharacteristics without $flag"
done
grep -qE '^\s*[0-9]+\s+\.reloc\s' <<<"$sections" || fail "no .reloc section: the DLL cannot be moved"
grep -qi 'relocations stripped' <<<"$header" && fail "relocations stripped"

# Windows' own DLLs (msvcrt is the system's C runtime since Windows 7).
system_dlls='^(kernel32|msvcrt|advapi32|ntdll|user32|ucrtbase|api-ms-win-.*)\.dll$'
imports=$(awk '/DLL Name:/ { print $3 }' <<<"$header")
[ -n "$imports" ] || fail "no import table"
while read -r name; do
  [ -z "$name" ] && continue
  grep -qiE "$system_dlls" <<<"$name" || fail "imports $name, which is not a system DLL"
done <<<"$imports"

if [ "$failures" -ne 0 ]; then
  echo "$dll: $failures hardening check(s) failed" >&2
  exit 1
fi
echo "$dll: ASLR (high-entropy VA), DEP; imports $(tr '\n' ' ' <<<"$imports")"
