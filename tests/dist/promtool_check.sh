#!/usr/bin/env bash
# Prometheus's own checks of what Kelvara ships for it.
# Usage: promtool_check.sh config|rules|test-rules|metrics SOURCE_DIR BIN_DIR
# Exits 77 (skipped) only when promtool is not installed.
set -euo pipefail
mode=$1 source=$2 bin=$3
promtool=$(command -v promtool || true)
if [ -z "$promtool" ]; then
  echo "promtool is not installed (scripts/install-deps.sh installs prometheus)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dist="$source/dist/prometheus"
case "$mode" in
  config) "$promtool" check config "$dist/prometheus.yml" ;;
  rules) "$promtool" check rules "$dist/kelvara-alerts.yml" ;;
  test-rules)
    sed "s|RULES_FILE|$dist/kelvara-alerts.yml|" "$source/tests/dist/kelvara-alerts.test.yml" >"$work/alerts.test.yml"
    "$promtool" test rules "$work/alerts.test.yml" ;;
  metrics)
    # kvpage's real output on a simulated bus with a reading, a missing chip,
    # a failing chip and a negative reading; then with every sensor failing.
    export TMPDIR="$work" REQUEST_METHOD=GET KELVARA_COM1=sim: KELVARA_COM2=sim: KELVARA_COM4=sim:
    unset THERM_PORT
    for bus in "sim:21.5,-,nak,-0.5" "sim:hold"; do
      out=$(cd "$work" && KELVARA_COM3="$bus" QUERY_STRING="format=metrics&what=1-4" "$bin/kvpage")
      header=$(head -n 1 <<<"$out")
      [ "$header" = "Content-type: text/plain; version=0.0.4; charset=utf-8" ] || { echo "header: $header"; exit 1; }
      tail -n +3 <<<"$out" | "$promtool" check metrics
    done ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
