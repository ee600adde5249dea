#!/usr/bin/env bash
# Reads the ELF headers of the shipped programs: position-independent, every
# relocation bound at start-up and then read-only, a stack protector, and
# glibc's checked functions in use; and, for their start-up, no shared
# library beyond the C library's. Sanitizer builds are not shipped.
# Usage: hardening_test.sh BIN_DIR SANITIZED(0|1)
set -euo pipefail
bin=$1
if [ "${2:-0}" = 1 ]; then
  echo "sanitizer build: hardening not checked"
  exit 77
fi
command -v readelf >/dev/null || { echo "FAIL: readelf is not installed (binutils)"; exit 1; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

fortified=()
for program in kvserver kvquery kvprobe kvpage; do
  file="$bin/$program"
  if [ ! -x "$file" ]; then
    fail "$program is not built"
    continue
  fi
  # Whole outputs first: a grep that stops early would break readelf's pipe.
  header=$(readelf -h "$file")
  grep -q '^ *Type: *DYN' <<<"$header" || fail "$program is not position-independent"
  segments=$(readelf -lW "$file")
  grep -q 'GNU_RELRO' <<<"$segments" || fail "$program has no read-only relocation segment"
  dynamic=$(readelf -dW "$file")
  grep -q -E '\(FLAGS\) .*BIND_NOW|\(FLAGS_1\) .*\bNOW\b' <<<"$dynamic" ||
    fail "$program binds its symbols lazily"
  grep -q -E '\(FLAGS_1\) .*\bPIE\b' <<<"$dynamic" || fail "$program is not marked PIE"
  symbols=$(readelf -sW --dyn-syms "$file")
  # Every program keeps buffers on the stack.
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program has no stack protector"
  if grep -q -E ' __[a-z_]+_chk(@|$)' <<<"$symbols"; then fortified+=("$program"); fi
  # Start-up: the C++ runtime is linked in, and no library that would load
  # a shared one beside it (toml++, prometheus-cpp) is needed.
  needed=$(grep -o -E '\(NEEDED\).*\[[^]]+\]' <<<"$dynamic" | sed 's/.*\[\(.*\)\]/\1/' | tr '\n' ' ')
  for library in $needed; do
    case $library in
      libc.so.* | libm.so.* | ld-linux*) ;;
      *) fail "$program loads $library at start-up (only the C library is expected)" ;;
    esac
  done
done
[ ${#fortified[@]} -gt 0 ] || fail "no program calls a checked (_FORTIFY_SOURCE) function"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "hardened: PIE, RELRO, BIND_NOW and a stack protector in every program, only the C library loaded; fortified: ${fortified[*]}"
