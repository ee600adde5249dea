#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR and checks the tree as a packager
# and a user meet it: every file in place, the programs run from it, the unit
# passes systemd's check and is confined, the manual pages render without a warning.
# Usage: install_tree_test.sh BUILD_DIR
set -euo pipefail
# shellcheck source=tests/install/scratch_install.sh
. "$(dirname "$0")/scratch_install.sh"
export TMPDIR="$work"

DESTDIR="$work/pkg" cmake --install "$build" >/dev/null
root="$work/pkg"
p="$root$prefix"
for f in "$p/bin/kvserver" "$p/bin/kvquery" "$p/bin/kvprobe" "$p/bin/kvmqtt" "$p/bin/kvrecord" \
         "$p/lib/systemd/system/kvrecord.service" "$p/share/man/man1/kvrecord.1" \
         "$p/lib/systemd/system/kvmqtt.service" "$p/share/man/man1/kvmqtt.1" \
         "$p/lib/kelvara/cgi-bin/kvpage" "$p/lib/kelvara/cgi-bin/skeleton.html" \
         "$p/lib/systemd/system/kvserver.service" "$p/lib/sysusers.d/kelvara.conf" \
         "$root$etc/default/kvserver" "$root$etc/lighttpd/conf-available/50-kelvara.conf" \
         "$root$etc/kelvara/kelvara.toml" "$p/share/man/man5/kelvara.toml.5" \
         "$p/share/kelvara/lighttpd-standalone.conf" "$p/share/kelvara/60-kelvara.rules" \
         "$p/share/kelvara/prometheus/prometheus.yml" "$p/share/kelvara/prometheus/kelvara-alerts.yml" \
         "$p/share/kelvara/prometheus/kelvara-targets.yml" \
         "$p/share/man/man1/kvserver.1" "$p/share/man/man1/kvquery.1" \
         "$p/share/man/man1/kvpage.1" "$p/share/man/man1/kvprobe.1" \
         "$p/share/doc/kelvara/README.md" "$p/share/doc/kelvara/LICENSE" \
         "$p/share/doc/kelvara/cgi/README.md" "$p/share/doc/kelvara/docs/PERFORMANCE.md" \
         "$p/share/doc/kelvara/docs/page-1000.png" "$p/share/doc/kelvara/docs/page-390.png"; do
  [ -e "$f" ] || fail "missing ${f#"$root"}"
done
# The README's links to the files beside it hold where it is installed (the
# screenshots of the page among them); scripts/ is the source tree's own.
readme=$(cd "$(dirname "$0")/../.." && pwd)/README.md
for link in $(grep -oE '\]\([^)#:]+\)' "$readme" | sed 's/^](\(.*\))$/\1/' | grep -v '^scripts/'); do
  [ -e "$p/share/doc/kelvara/$link" ] || fail "the README's link $link leads nowhere in $prefix/share/doc/kelvara"
done
for f in bin/kvserver bin/kvquery bin/kvprobe bin/kvmqtt bin/kvrecord lib/kelvara/cgi-bin/kvpage; do
  [ -x "$p/$f" ] || fail "$f is not executable"
done
unit="$p/lib/systemd/system/kvserver.service"
grep -q "^ExecStart=$prefix/bin/kvserver \$KVSERVER_OPTIONS\$" "$unit" || fail "the unit does not start $prefix/bin/kvserver"
grep -q "^EnvironmentFile=-$etc/default/kvserver\$" "$unit" || fail "the unit does not read $etc/default/kvserver"
grep -q "\"/kelvara/kvpage\" => \"$prefix/lib/kelvara/cgi-bin/kvpage\"" "$root$etc/lighttpd/conf-available/50-kelvara.conf" ||
  fail "the lighttpd setup does not point at the installed kvpage"
if grep -q "=> \"$prefix/lib/kelvara/cgi-bin/\"" "$root$etc/lighttpd/conf-available/50-kelvara.conf"; then
  fail "the lighttpd setup serves the whole program folder"
fi
for f in "$unit" "$p/lib/systemd/system/kvmqtt.service" "$p/lib/systemd/system/kvrecord.service" "$root$etc/default/kvserver" "$root$etc/lighttpd/conf-available/50-kelvara.conf"; do
  if grep -q '@[A-Z_]*@' "$f"; then fail "unfilled @NAME@ field in ${f#"$root"}"; fi
done

# The programs run from the tree.
export KELVARA_COM3="sim:21.5,-,25.5"
# Whole outputs first: a grep that stops reading early would make the writer fail.
out=$("$p/bin/kvserver" -h) || fail "kvserver -h: exit status"
grep -q '^Kelvara thermometer server 1.0$' <<<"$out" || fail "kvserver -h"
out=$("$p/bin/kvquery" -h) || fail "kvquery -h: exit status"
grep -q '^Kelvara thermometer client 1.0$' <<<"$out" || fail "kvquery -h"
out=$("$p/bin/kvmqtt" -h) || fail "kvmqtt -h: exit status"
grep -q "^usage: .*kvmqtt \[-config FILE\]" <<<"$out" || fail "kvmqtt -h"
out=$("$p/bin/kvrecord" -h) || fail "kvrecord -h: exit status"
grep -q "^usage: .*kvrecord \[-config FILE\]" <<<"$out" || fail "kvrecord -h"
out=$("$p/bin/kvprobe" -com 3) || fail "kvprobe: exit status"
grep -q '^Verdict: the port works' <<<"$out" || fail "kvprobe on a simulated bus"
page=$(cd "$p/lib/kelvara/cgi-bin" && REQUEST_METHOD=GET QUERY_STRING='format=html&what=1-3' ./kvpage)
grep -q 'Er-13' <<<"$page" || fail "kvpage did not read the sensors"
grep -qi '<!doctype html>' <<<"$page" || fail "kvpage did not fill the installed template"

# The manual pages point at the installed documents and settings, never at
# paths of another prefix.
for page in kvserver kvquery kvpage kvprobe; do
  grep -q "$prefix/share/doc/kelvara" "$p/share/man/man1/$page.1" || fail "$page.1 does not point at the documents"
done
grep -q "^\.I $etc/default/kvserver\$" "$p/share/man/man1/kvserver.1" || fail "kvserver.1 does not name $etc/default/kvserver"
grep -q "^\.I $etc/kelvara/kelvara.toml\$" "$p/share/man/man5/kelvara.toml.5" ||
  fail "kelvara.toml.5 does not name $etc/kelvara/kelvara.toml"
grep -q "$prefix/share/doc/kelvara" "$p/share/man/man5/kelvara.toml.5" || fail "kelvara.toml.5 does not point at the documents"
# The station's settings as shipped: every one commented out.
cmp -s "$root$etc/kelvara/kelvara.toml" "$(dirname "$0")/../../dist/kelvara.toml" ||
  fail "the installed kelvara.toml is not the shipped example"

# The manual pages render without a warning.
for page in kvserver kvquery kvpage kvprobe kvmqtt kvrecord; do
  out=$(groff -man -Tutf8 -ww -z "$p/share/man/man1/$page.1" 2>&1)
  [ -z "$out" ] || fail "$page.1: $out"
done
out=$(groff -man -Tutf8 -ww -z "$p/share/man/man5/kelvara.toml.5" 2>&1)
[ -z "$out" ] || fail "kelvara.toml.5: $out"

# systemd's own check of the unit, pointed at the binary in the scratch tree
# (the unit names the final path, which need not exist on this machine).
if command -v systemd-analyze >/dev/null; then
  for service in kvserver kvmqtt kvrecord; do
    sed "s|^ExecStart=$prefix/bin/$service|ExecStart=$p/bin/$service|" "$p/lib/systemd/system/$service.service" \
      >"$work/$service.service"
    out=$(systemd-analyze verify --man=no "$work/$service.service" 2>&1 | grep -v -i -E "user.*kelvara|kelvara.*user" || true)
    [ -z "$out" ] || fail "systemd-analyze verify $service: $out"
    # The confinement of the service: an exposure of 2.0 at most.
    out=$(systemd-analyze security --offline=true "$work/$service.service" 2>&1 || true)
    level=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9][0-9]*\.[0-9]\).*/\1/p' <<<"$out")
    if [ -z "$level" ]; then
      fail "systemd-analyze security gave no exposure level for $service: $out"
    elif ! awk -v level="$level" 'BEGIN { exit !(level <= 2.0) }'; then
      fail "the exposure level of $service.service is $level, above 2.0"
    fi
  done
  grep -q '^After=.*kvserver.service' "$p/lib/systemd/system/kvmqtt.service" || fail "kvmqtt.service does not start after kvserver"
  grep -q '^After=.*kvserver.service' "$p/lib/systemd/system/kvrecord.service" || fail "kvrecord.service does not start after kvserver"
else
  echo "systemd-analyze is not installed: unit check skipped"
fi

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "install tree ok"
