#!/usr/bin/env bash
# Reads the hardening of a built module back from the file itself:
#   full RELRO   a GNU_RELRO segment and BIND_NOW (every symbol bound at load)
#   stack        a GNU_STACK segment without the execute flag
#   canaries     -fstack-protector-strong among the switches the compiler
#                recorded (.GCC.command.line); __stack_chk_fail is imported
#                only when some function needed a canary, so it is reported
#   fortify      _FORTIFY_SOURCE=2 among the recorded switches of an
#                optimising build, where the compiler records preprocessor
#                definitions (clang does; gcc records no -D option)
# Usage: check_hardening.sh MODULE
set -euo pipefail
module=${1:?usage: check_hardening.sh MODULE}
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

segments=$(readelf -lW "$module")
dynamic=$(readelf -dW "$module")
switches=$(readelf -p .GCC.command.line "$module" 2>/dev/null || true)

grep -q 'GNU_RELRO' <<<"$segments" || fail "no GNU_RELRO segment"
grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || fail "not linked with -z now"
stack=$(awk '$1 == "GNU_STACK" { print $(NF - 1) }' <<<"$segments")
[ -n "$stack" ] || fail "no GNU_STACK segment (the stack would default to executable)"
[[ "$stack" == *E* ]] && fail "executable stack (GNU_STACK flags $stack)"

[ -n "$switches" ] || fail "no recorded compiler switches (.GCC.command.line)"
grep -q -- '-fstack-protector-strong' <<<"$switches" || fail "built without -fstack-protector-strong"
if nm -D --undefined-only "$module" | grep -q '__stack_chk_fail'; then
  echo "canaries: __stack_chk_fail imported"
else
  echo "canaries: no function needed one (__stack_chk_fail not imported)"
fi

# The last -O switch of a compile decides whether it optimises.
optimising=$(grep -o -- ' -O[0-9sgz]*' <<<"$switches" | tail -n 1 | grep -Eqv -- '-O0?$' && echo yes || echo no)
if grep -Eq -- '-D ?[A-Za-z_]' <<<"$switches"; then
  if [ "$optimising" = yes ]; then
    grep -Eq -- '-D ?_FORTIFY_SOURCE=2' <<<"$switches" || fail "optimised build without _FORTIFY_SOURCE=2"
  fi
else
  echo "fortify: this compiler records no preprocessor definitions; not checked"
fi

if [ "$failures" -ne 0 ]; then
  echo "$module: $failures hardening check(s) failed" >&2
  exit 1
fi
echo "$module: full RELRO, non-executable stack, stack protector recorded"
