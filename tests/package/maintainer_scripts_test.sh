#!/usr/bin/env bash
# The maintainer scripts the packages get, made by debhelper from the source
# tree's debian/ as dpkg-buildpackage makes them (debian/rules' own steps for
# the services, then dh_installdeb), without building anything: kvserver is
# enabled and started after its user exists, kvrecord with it, kvmqtt is never enabled by the
# package but stopped when it is removed, and kelvara-page's assembled
# scripts pass the lighttpd lifecycle.
# Usage: maintainer_scripts_test.sh   (exits 77, a skip, without debhelper)
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
command -v dh_installdeb >/dev/null || { echo "SKIP: debhelper is not installed"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvara-maintscripts-XXXXXX")
trap 'rm -rf "$work"' EXIT
export KELVARA_CONFIG=/dev/null
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The source files of debian/ alone, not what a make deb left there
# (kelvara.sysusers is a link into dist/).
mkdir -p "$work/debian/source"
for f in "$src"/debian/* "$src"/debian/source/*; do
  case ${f##*/} in *.debhelper* | *.substvars | files | debhelper-build-stamp) continue ;; esac
  [ -f "$f" ] && cp -L "$f" "$work/debian/${f#"$src"/debian/}"
done
cd "$work"
for unit in kelvara:kvserver kelvara:kvrecord kelvara-mqtt:kvmqtt; do
  mkdir -p "debian/${unit%%:*}/lib/systemd/system"
  sed 's/@[A-Z_]*@/x/g' "$src/dist/${unit#*:}.service.in" >"debian/${unit%%:*}/lib/systemd/system/${unit#*:}.service"
done
mkdir -p debian/kelvara-page
out=$({ debian/rules execute_before_dh_installsystemd override_dh_installsystemd && dh_installdeb; } 2>&1) ||
  { echo "$out"; echo "FAIL: debhelper failed"; exit 1; }

has() { grep -q -E "$2" "debian/$1/DEBIAN/$3" || fail "$1's $3 lacks: $2"; }

has kelvara 'deb-systemd-helper enable .kvserver\.service.' postinst
# (debhelper starts and stops the package's units in one call: kvrecord's and kvserver's)
has kelvara "deb-systemd-invoke (start|\\\$_dh_action) .*'kvserver\\.service'" postinst
users=$(grep -n 'systemd-sysusers' debian/kelvara/DEBIAN/postinst | head -1 | cut -d: -f1)
start=$(grep -n 'deb-systemd-invoke' debian/kelvara/DEBIAN/postinst | head -1 | cut -d: -f1)
[ -n "$users" ] && [ -n "$start" ] && [ "$users" -lt "$start" ] || fail "kelvara's postinst starts kvserver before its user exists"
has kelvara "deb-systemd-invoke stop .*'kvserver\\.service'" prerm
# kvrecord: enabled and started with kvserver, so a station records from the start.
has kelvara 'deb-systemd-helper enable .kvrecord\.service.' postinst
has kelvara "deb-systemd-invoke (start|\\\$_dh_action) .*'kvrecord\\.service'" postinst
has kelvara "deb-systemd-invoke stop .*'kvrecord\\.service'" prerm

# kvmqtt: the administrator enables it once its broker is set; a removal stops it.
# (an enable only where the administrator enabled it before: was-enabled, debian-installed)
has kelvara-mqtt 'deb-systemd-helper debian-installed .kvmqtt\.service.' postinst
has kelvara-mqtt 'deb-systemd-helper update-state .kvmqtt\.service.' postinst
grep -s -B1 "deb-systemd-invoke stop 'kvmqtt.service'" debian/kelvara-mqtt/DEBIAN/prerm | grep -q '"\$1" = remove' ||
  fail "kelvara-mqtt's prerm does not stop kvmqtt on removal"
has kelvara-mqtt 'deb-systemd-helper purge .kvmqtt\.service.' postrm

for s in postinst prerm postrm; do
  [ -x "debian/kelvara-page/DEBIAN/$s" ] || fail "kelvara-page has no $s"
done
if [ "$failures" -eq 0 ]; then
  "$src/tests/package/lifecycle_test.sh" "$work/debian/kelvara-page/DEBIAN" || status=$?
  case ${status:-0} in 0 | 77) ;; *) fail "kelvara-page's built scripts fail the lighttpd lifecycle" ;; esac
fi
[ "$failures" -eq 0 ] || exit 1
echo "maintainer scripts: ok"
