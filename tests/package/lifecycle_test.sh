#!/usr/bin/env bash
# kelvara-page through dpkg's steps, as debian/kelvara-page.{postinst,prerm,postrm}
# meet them, in a scratch root (DPKG_ROOT, as dpkg --root runs them): a copy of
# Debian's lighttpd configuration with the module enabled by lighty-enable-mod
# itself (pointed at the copy), and `lighttpd -tt` of that copy after every step.
# Each case is one sequence of steps an administrator may take; after every
# step lighttpd must still accept its configuration, and the module is on only
# where the case says. No service is touched: systemctl, deb-systemd-invoke and
# invoke-rc.d are shims here that fail the test when called.
# Usage: lifecycle_test.sh [DEBIAN_DIR]
#   DEBIAN_DIR: the package's assembled postinst, prerm and postrm (as
#   dh_installdeb leaves them); by default the source tree's
#   debian/kelvara-page.* (exits 77, a skip, where lighttpd is not installed)
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
scripts=${1:-}
lighttpd=$(command -v lighttpd || echo /usr/sbin/lighttpd)
enable_mod=$(command -v lighty-enable-mod || echo /usr/sbin/lighty-enable-mod)
if [ ! -x "$lighttpd" ] || [ ! -x "$enable_mod" ] || [ ! -e /etc/lighttpd/lighttpd.conf ]; then
  echo "SKIP: Debian's lighttpd is not installed"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvara-lifecycle-XXXXXX")
trap 'rm -rf "$work"' EXIT
export KELVARA_CONFIG=/dev/null
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# No maintainer script may reach a service while DPKG_ROOT names another root.
mkdir "$work/shims"
for tool in systemctl deb-systemd-invoke deb-systemd-helper invoke-rc.d service; do
  printf '#!/bin/sh\necho "$0 $*" >>"%s/services-touched"\nexit 0\n' "$work" >"$work/shims/$tool"
  chmod 755 "$work/shims/$tool"
done
export PATH="$work/shims:$PATH"

root="$work/root"
conf="$root/etc/lighttpd"
available="$conf/conf-available/50-kelvara.conf"
enabled="$conf/conf-enabled/50-kelvara.conf"
cgi="$root/usr/lib/kelvara/cgi-bin"

# A fresh copy of Debian's lighttpd configuration, its includes pointed at the
# copy, and lighty-enable-mod/lighty-disable-mod working on the copy.
fresh_root() {
  rm -rf "$root"
  mkdir -p "$root/etc" "$root/var/log/lighttpd" "$root/var/cache/lighttpd/uploads"
  cp -a /etc/lighttpd "$conf"
  find "$conf/conf-enabled" -mindepth 1 -delete
  sed -i -e "s|/etc/lighttpd/|$conf/|g" -e "s|\"/var/|\"$root/var/|g" -e "s|\"/run/|\"$root/var/|g" \
    "$conf/lighttpd.conf"
  sed -e "s|\"/etc/lighttpd/\"|\"$conf/\"|" "$enable_mod" >"$work/lighty-enable-mod"
  cp "$work/lighty-enable-mod" "$work/lighty-disable-mod"
  chmod 755 "$work/lighty-enable-mod" "$work/lighty-disable-mod"
}

# What dpkg does around the scripts: unpack (the conffile as the package has it:
# 50-kelvara.conf for the prefix /usr), remove (all but the conffiles), purge.
unpack() {
  mkdir -p "$cgi" "$(dirname "$available")"
  printf '#!/bin/sh\n' >"$cgi/kvpage"
  : >"$cgi/skeleton.html"
  [ -e "$available" ] || sed -e 's|@KELVARA_CGIDIR@|/usr/lib/kelvara/cgi-bin|g' -e 's|@KELVARA_SYSCONFDIR@|/etc|g' \
    "$src/dist/lighttpd-kelvara.conf.in" >"$available"
}
script() {
  if [ -n "$scripts" ]; then
    [ ! -e "$scripts/$1" ] || DPKG_ROOT="$root" "$scripts/$1" "${@:2}"
  else
    DPKG_ROOT="$root" "$src/debian/kelvara-page.$1" "${@:2}"
  fi
}

step() {
  case $1 in
    install) unpack && script postinst configure ;;
    upgrade) script prerm upgrade 1.0 && unpack && script postinst configure 1.0 ;;
    enable) "$work/lighty-enable-mod" kelvara >/dev/null ;;
    disable) "$work/lighty-disable-mod" kelvara >/dev/null ;;
    remove) script prerm remove && rm -rf "$root/usr/lib/kelvara" && script postrm remove ;;
    purge) rm -f "$available" && script postrm purge ;;
    # apt-get purge of an installed package: every step of remove, then purge's.
    remove+purge) step remove && step purge ;;
    *) echo "unknown step $1" >&2; return 1 ;;
  esac
}

# The module is on exactly when lighttpd's effective configuration maps the page.
module_on() { "$lighttpd" -p -f "$conf/lighttpd.conf" 2>/dev/null | grep -q '"/kelvara/kvpage" => "/usr/lib/kelvara/cgi-bin/kvpage"'; }

# Each case: the steps, then after the last one whether the module is on.
cases=(
  "install enable remove+purge|off"
  "install enable remove purge|off"
  "install enable remove enable purge|off"
  "install enable upgrade|on"
  "install upgrade enable remove|off"
  "install remove|off"
  "install remove purge|off"
  "install enable disable remove+purge|off"
)
for c in "${cases[@]}"; do
  steps=${c%|*} want=${c#*|}
  echo "[$steps]"
  fresh_root
  rm -f "$work/services-touched"
  before=$failures
  done_steps=
  for s in $steps; do
    done_steps="${done_steps:+$done_steps }$s"
    step "$s" || { fail "[$done_steps] the step failed"; break; }
    out=$("$lighttpd" -tt -f "$conf/lighttpd.conf" 2>&1) || { fail "[$done_steps] lighttpd -tt: $out"; break; }
    echo "  $s: lighttpd -tt: ok${out:+ ($out)}"
  done
  if [ "$want" = on ]; then
    module_on || fail "[$steps] the module is not on"
  else
    module_on && fail "[$steps] the module is still on"
    [ -L "$enabled" ] && fail "[$steps] $enabled is left behind"
  fi
  [ -e "$work/services-touched" ] && fail "[$steps] a service was touched: $(cat "$work/services-touched")"
  [ "$failures" -eq "$before" ] && echo "[$steps] ok: the module is $want"
done

# The check itself can fail: a dangling link, as the purge used to leave, is refused.
fresh_root
unpack
"$work/lighty-enable-mod" kelvara >/dev/null
rm -f "$available"
"$lighttpd" -tt -f "$conf/lighttpd.conf" >/dev/null 2>&1 && fail "lighttpd -tt accepts a dangling 50-kelvara.conf"

[ "$failures" -eq 0 ] || exit 1
echo "lifecycle: ok"
