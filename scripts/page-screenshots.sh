#!/usr/bin/env bash
# Screenshots of the shipped page at 1000 and 390 px wide, for the docs: a
# station of three named sensors on a simulated bus, the second failing.
# kvpage runs once as a web server would start it, from the build, reading
# the port itself (THERM_SERVER empty); Chromium renders its page from a
# file. No real serial device is opened.
# Usage: scripts/page-screenshots.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
out_dir=${2:-docs}
case $build_dir in /*) ;; *) build_dir="$(pwd)/$build_dir" ;; esac
bin="$build_dir/bin"
[ -x "$bin/kvpage" ] || { echo "page-screenshots: $bin/kvpage is missing; run make first" >&2; exit 1; }
chromium=$(command -v chromium || command -v chromium-browser || true)
[ -n "$chromium" ] || { echo "page-screenshots: chromium is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvara-shots-XXXXXX")
trap 'rm -rf "$work"' EXIT

cat >"$work/kelvara.toml" <<'TOML'
[station]
name = "Server room north"

[[sensor]]
number = 1
name = "Rack inlet"

[[sensor]]
number = 2
name = "Cold aisle"

[[sensor]]
number = 3
name = "Outside air intake"
TOML

# Sensor 2's address has no chip: its card shows the failure in words.
cp "$bin/skeleton.html" "$work/"
(
  cd "$work"
  env -i PATH=/usr/bin:/bin TMPDIR="$work" TZ=UTC0 KELVARA_CONFIG="$work/kelvara.toml" THERM_SERVER= \
    KELVARA_COM1=sim: KELVARA_COM2=sim: KELVARA_COM3=sim:21.5,-,-5.5 KELVARA_COM4=sim: \
    REQUEST_METHOD=GET QUERY_STRING='format=html&what=1-3&reload=600000' \
    "$bin/kvpage" >"$work/response"
)
# The page is the response after its header's blank line.
sed '1,/^$/d' "$work/response" >"$work/page.html"

mkdir -p "$out_dir"
for width in 1000 390; do
  timeout 120 "$chromium" --headless --no-sandbox --disable-gpu --disable-background-networking \
    --disable-component-update --disable-sync --no-first-run --hide-scrollbars \
    --user-data-dir="$work/profile" --window-size="$width,560" \
    --screenshot="$out_dir/page-$width.png" "file://$work/page.html" 2>/dev/null
  echo "page-screenshots: $out_dir/page-$width.png"
done
