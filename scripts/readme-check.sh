#!/usr/bin/env bash
# Runs the README's shell blocks marked runnable, as written, from the top of
# the source tree, with every COM port on a simulated bus and a private
# TMPDIR. A block after "<!-- runnable -->" must succeed within 5 minutes
# (make demo builds the programs); one after "<!-- runnable: serves -->" must
# still be serving after 2 s, and is then stopped.
# Usage: scripts/readme-check.sh [README]
set -euo pipefail
cd "$(dirname "$0")/.."
readme=${1:-README.md}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The demo's lighttpd serves as www-data from below TMPDIR.
chmod 755 "$work"
export TMPDIR="$work"
for n in 1 2 3 4; do export "KELVARA_COM$n=sim:21.5,-,25.5"; done

# Writes each marked block to $work/block-N.sh with its kind in block-N.kind.
awk -v dir="$work" '
  /^<!-- runnable(: serves)? -->$/ { kind = ($0 ~ /serves/) ? "serves" : "runs"; next }
  kind != "" && /^```sh$/ { n++; file = dir "/block-" n ".sh"; print kind > (dir "/block-" n ".kind"); inside = 1; kind = ""; next }
  inside && /^```$/ { inside = 0; close(file); next }
  inside { print > file; next }
  { kind = "" }
' "$readme"

failures=0
count=0
for block in "$work"/block-*.sh; do
  [ -e "$block" ] || continue
  count=$((count + 1))
  kind=$(cat "${block%.sh}.kind")
  echo "== $(head -1 "$block")$( [ "$(wc -l <"$block")" -gt 1 ] && echo " ...")"
  if [ "$kind" = serves ]; then
    setsid bash -e "$block" </dev/null >"$work/out" 2>&1 &
    pid=$!
    sleep 2
    if kill -0 "$pid" 2>/dev/null; then
      kill -- "-$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      echo "serving: ok"
    else
      cat "$work/out"
      echo "FAIL: it stopped within 2 s"
      failures=$((failures + 1))
    fi
  elif timeout 300 bash -e "$block" </dev/null >"$work/out" 2>&1; then
    tail -n 3 "$work/out"
    echo "ok"
  else
    cat "$work/out"
    echo "FAIL: exit status"
    failures=$((failures + 1))
  fi
done
[ "$count" -gt 0 ] || { echo "FAIL: no runnable block in $readme"; exit 1; }
if [ "$failures" -ne 0 ]; then exit 1; fi
echo "README: $count runnable blocks ok"
