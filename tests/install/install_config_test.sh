#!/usr/bin/env bash
# make install twice with an edited setting between: the edit survives, the
# new default lands beside it as .new and install says so; a setting never
# edited follows the new default; make uninstall leaves only the edited file.
# Usage: install_config_test.sh BUILD_DIR
set -euo pipefail
# shellcheck source=tests/install/scratch_install.sh
. "$(dirname "$0")/scratch_install.sh"
export DESTDIR="$work/root"
settings="$DESTDIR$etc/default/kvserver"
web="$DESTDIR$etc/lighttpd/conf-available/50-kelvara.conf"
shipped="$build/dist/kvserver.default"
source_dist="$(cd "$(dirname "$0")/../.." && pwd)/dist"

cmake --install "$build" >"$work/first.log" 2>&1 || { cat "$work/first.log"; fail "first install"; }
cmp -s "$settings" "$shipped" || fail "the first install did not put the shipped settings"
[ -e "$settings.new" ] && fail "the first install put a .new"
station="$DESTDIR$etc/kelvara/kelvara.toml"
cmp -s "$station" "$source_dist/kelvara.toml" || fail "the first install did not put the shipped kelvara.toml"
# The service's settings point at the station's file and set nothing
# themselves, so kvserver keeps its defaults (port 7323, COM3, /dev/ttyS2)
# until kelvara.toml says otherwise.
active=$(grep -v -e '^#' -e '^$' "$settings" || true)
[ "$active" = "KVSERVER_OPTIONS=" ] || fail "the shipped service settings set: $active"
grep -q "$etc/kelvara/kelvara.toml" "$settings" || fail "the service settings do not name $etc/kelvara/kelvara.toml"

# The user edits the settings; the web setup stays as shipped.
echo "KVSERVER_OPTIONS=-port 7400 -com 1" >>"$settings"
cp "$settings" "$work/edited"
out=$(cmake --install "$build" 2>&1) || { echo "$out"; fail "second install"; }
cmp -s "$settings" "$work/edited" || fail "the second install changed the edited settings"
cmp -s "$settings.new" "$shipped" || fail "no new default beside the edited settings"
grep -q "kept your changed $settings; the new default is beside it: $settings.new" <<<"$out" ||
  fail "install did not say it kept the settings: $out"
[ -e "$web.new" ] && fail "an unedited file got a .new"
[ -e "$station.new" ] && fail "the unedited kelvara.toml got a .new"
cmp -s "$web" "$build/dist/50-kelvara.conf" || fail "the unedited web setup is not the shipped one"

# A file that is still an older default is no edit: a newer one replaces it.
older="# an older default"$'\n'
printf '%s' "$older" >"$web"
printf '%s' "$older" >"$DESTDIR$prefix/share/kelvara/etc/lighttpd/conf-available/50-kelvara.conf"
out=$(cmake --install "$build" 2>&1) || { echo "$out"; fail "third install"; }
cmp -s "$web" "$build/dist/50-kelvara.conf" || fail "an unedited older default was not replaced"
[ -e "$web.new" ] && fail "an unedited older default got a .new"
cmp -s "$settings" "$work/edited" || fail "the third install changed the edited settings"

# Uninstall: only the edited settings are left, and it says so.
out=$(cmake --build "$build" --target uninstall 2>&1) || { echo "$out"; fail "uninstall"; }
grep -q "kept your changed $settings" <<<"$out" || fail "uninstall did not name the kept settings: $out"
left=$(cd "$DESTDIR" && find . -type f | sort)
[ "$left" = ".$etc/default/kvserver" ] || fail "uninstall left: $left"
cmp -s "$settings" "$work/edited" || fail "uninstall changed the edited settings"
# Kelvara's own folders go; shared ones stay (there may be other programs).
for folder in "$prefix/lib/kelvara" "$prefix/share/kelvara" "$prefix/share/doc/kelvara"; do
  [ -e "$DESTDIR$folder" ] && fail "uninstall left the folder $folder"
done
[ -d "$DESTDIR$prefix/bin" ] || fail "uninstall removed the shared folder $prefix/bin"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "install keeps edits: ok"
