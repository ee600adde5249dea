#!/usr/bin/env bash
# kelvara-fleet-targets: a station list becomes the file_sd list each layout
# needs, exactly; a bad line is refused with its line and nothing written;
# promtool accepts a configuration that reads the list it made.
# Usage: fleet_targets_test.sh SOURCE_DIR
# Exits 77 (skipped) only when promtool is not installed.
set -euo pipefail
source=$1
script="$source/dist/prometheus/kelvara-fleet-targets"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cat >"$work/stations" <<'LIST'
# Site north
greenhouse.example
cellar.example:8080 standalone   # the old box

192.0.2.10 debian
192.0.2.11:0080
LIST
"$script" -o "$work/kelvara-targets.json" "$work/stations"
cat >"$work/expected" <<'JSON'
[
  {
    "targets": [
      "greenhouse.example:80",
      "192.0.2.10:80",
      "192.0.2.11:80"
    ],
    "labels": {
      "__metrics_path__": "/kelvara/kvpage",
      "__param_format": "metrics"
    }
  },
  {
    "targets": [
      "cellar.example:8080"
    ],
    "labels": {
      "__metrics_path__": "/kvpage",
      "__param_format": "metrics"
    }
  }
]
JSON
diff -u "$work/expected" "$work/kelvara-targets.json" || fail "the list made"
# Standard input and output give the same.
"$script" <"$work/stations" | diff -u "$work/expected" - || fail "from standard input"

# Each bad line refused with its line; the earlier file stays as it was.
while IFS='|' read -r text message; do
  printf 'ok.example\n%b' "$text" >"$work/bad"
  if "$script" -o "$work/kelvara-targets.json" "$work/bad" 2>"$work/err"; then fail "accepted: $text"; fi
  [ "$(cat "$work/err")" = "kelvara-fleet-targets: $work/bad:2: $message" ] || fail "$text: $(cat "$work/err")"
  diff -q "$work/expected" "$work/kelvara-targets.json" >/dev/null || fail "$text: the list was changed"
done <<'CASES'
a.example nginx\n|layout "nginx" is neither debian (/kelvara/kvpage) nor standalone (/kvpage)
a.example:0\n|port "0" must be 1 to 65535
a.example:65536\n|port "65536" must be 1 to 65535
a.example:\n|port "" must be 1 to 65535
http://a.example\n|"http://a.example" is not host[:port]: write the host alone, without a scheme or a path
a.example/kvpage\n|"a.example/kvpage" is not host[:port]: write the host alone, without a scheme or a path
a_b.example\n|"a_b.example" is not a host name or a dotted IPv4 address
a.example debian extra\n|one station a line: host[:port] [layout]
ok.example:80\n|ok.example:80 is listed twice, first at line 1
CASES

promtool=$(command -v promtool || true)
if [ -z "$promtool" ]; then
  echo "promtool is not installed (scripts/install-deps.sh installs prometheus)"
  exit 77
fi
cat >"$work/prometheus.yml" <<'YML'
scrape_configs:
  - job_name: kelvara
    file_sd_configs:
      - files:
          - kelvara-targets.json
YML
"$promtool" check config "$work/prometheus.yml" || fail "promtool check config"
# promtool reads the list: a broken one is caught.
echo '[{"targets": ["a.example:80"], "labels": {"__param_format": 3}}]' >"$work/kelvara-targets.json"
if "$promtool" check config "$work/prometheus.yml" >/dev/null 2>&1; then fail "promtool did not read the list"; fi
echo "OK"
