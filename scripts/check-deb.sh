#!/usr/bin/env bash
# Checks the Debian packages dpkg-buildpackage left in DEB_DIR against what
# make install put into debian/tmp: every installed file is in a package
# (or deliberately left out, debian/not-installed), every file under /etc is
# a conffile, the version is the project's, and lintian has no error or
# warning to report.
# Usage: scripts/check-deb.sh [DEB_DIR]   (default: .., dpkg-buildpackage's place)
set -euo pipefail
cd "$(dirname "$0")/.."
deb_dir=${1:-..}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

version=$(sed -n 's/^project(Kelvara VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$(dpkg-parsechangelog -S Version)" = "$version" ] ||
  fail "debian/changelog is at $(dpkg-parsechangelog -S Version), the project at $version"
arch=$(dpkg --print-architecture)
changes="$deb_dir/kelvara_${version}_${arch}.changes"
[ -e "$changes" ] || { echo "FAIL: $changes not found: run make deb"; exit 1; }
[ -d debian/tmp ] || { echo "FAIL: debian/tmp (what make install put) not found"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The packages' files and conffiles.
: >"$work/packaged"
: >"$work/conffiles"
# Every package debian/control lists: a new one needs only its stanza there
# and its .install file.
for package in $(dh_listpackages); do
  deb="$deb_dir/${package}_${version}_${arch}.deb"
  [ -e "$deb" ] || { fail "$deb not built"; continue; }
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$package is not at version $version"
  dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e '/\/$/d' >>"$work/packaged"
  mkdir "$work/$package"
  dpkg-deb -e "$deb" "$work/$package/DEBIAN"
  [ -e "$work/$package/DEBIAN/conffiles" ] && cat "$work/$package/DEBIAN/conffiles" >>"$work/conffiles"
done
sort -o "$work/packaged" "$work/packaged"
sort -o "$work/conffiles" "$work/conffiles"

# What install put, with the moves the packages make (debian/*.install with a
# destination) and what they leave out on purpose (debian/not-installed).
(cd debian/tmp && find . -type f -o -type l) | sed 's|^\.||' | sort >"$work/installed"
moved() {
  sed -e 's|^/usr/lib/systemd/system/|/lib/systemd/system/|' \
      -e 's|^/usr/share/kelvara/60-kelvara.rules$|/etc/udev/rules.d/60-kelvara.rules|' \
      -e 's|^/usr/share/doc/kelvara/cgi/README.md$|/usr/share/doc/kelvara-page/README.md|'
}
left_out() { grep -v -E '^/usr/share/doc/kelvara/LICENSE$|^/usr/share/kelvara/etc/' || true; }
moved <"$work/installed" | left_out | sort >"$work/expected"
# Debian's own additions: copyright, changelogs, lintian overrides, compressed documents.
sed -e 's|\.gz$||' "$work/packaged" |
  grep -v -E "^/usr/share/doc/[^/]+/(copyright|changelog)\$|^/usr/share/lintian/overrides/" | sort -u >"$work/packaged-plain"
missing=$(comm -23 "$work/expected" "$work/packaged-plain")
extra=$(comm -13 "$work/expected" "$work/packaged-plain")
[ -z "$missing" ] || fail "installed but in no package: $missing"
[ -z "$extra" ] || fail "packaged but not installed: $extra"

# Every file under /etc is a conffile, and every conffile is packaged.
etc_files=$(grep '^/etc/' "$work/packaged" | sort)
[ "$etc_files" = "$(cat "$work/conffiles")" ] ||
  fail "conffiles ($(tr '\n' ' ' <"$work/conffiles")) are not the files under /etc ($(tr '\n' ' ' <<<"$etc_files"))"
for f in /etc/default/kvserver /etc/kelvara/kelvara.toml /etc/udev/rules.d/60-kelvara.rules /etc/lighttpd/conf-available/50-kelvara.conf; do
  grep -qx "$f" "$work/conffiles" || fail "$f is not a conffile"
done
# The service is enabled and started the Debian way, after its user exists.
postinst="$work/kelvara/DEBIAN/postinst"
if [ -e "$postinst" ]; then
  grep -q 'deb-systemd-helper.*enable.*kvserver.service\|deb-systemd-helper.*kvserver.service' "$postinst" ||
    fail "postinst does not enable kvserver.service"
  grep -q 'deb-systemd-helper.*kvrecord.service' "$postinst" || fail "postinst does not enable kvrecord.service"
  grep -q 'systemd-sysusers.*kelvara' "$postinst" || fail "postinst does not create the kelvara user"
  users_line=$(grep -n 'systemd-sysusers' "$postinst" | head -1 | cut -d: -f1)
  start_line=$(grep -n 'invoke-rc.d\|deb-systemd-invoke' "$postinst" | head -1 | cut -d: -f1)
  [ -n "$start_line" ] && [ "$users_line" -lt "$start_line" ] || fail "postinst starts kvserver before its user exists"
else
  fail "kelvara has no postinst"
fi

# kvmqtt is stopped when its package is removed (it is never enabled by it).
prerm="$work/kelvara-mqtt/DEBIAN/prerm"
grep -s -B1 "deb-systemd-invoke stop 'kvmqtt.service'" "$prerm" | grep -q '"\$1" = remove' ||
  fail "kelvara-mqtt's prerm does not stop kvmqtt.service on removal"
# The page's lighttpd module goes off on removal, and a link left to it on purge.
grep -qs 'conf-enabled/50-kelvara.conf' "$work/kelvara-page/DEBIAN/prerm" ||
  fail "kelvara-page's prerm does not turn its lighttpd module off"
grep -qs 'conf-enabled/50-kelvara.conf' "$work/kelvara-page/DEBIAN/postrm" ||
  fail "kelvara-page's postrm does not drop a link left to its lighttpd module"
# The README's screenshots of the page are beside it, where its links lead.
for link in $(grep -oE '\]\(docs/[^)#:]+\)' README.md | sed 's/^](\(.*\))$/\1/'); do
  grep -qx "/usr/share/doc/kelvara/$link\(\.gz\)\?" "$work/packaged" ||
    fail "the README's link $link leads nowhere in kelvara's /usr/share/doc/kelvara"
done

# lintian: nothing above information.
# (It warns on stderr when run as root, as CI does; its exit status decides.)
out=$(lintian --fail-on error,warning "$changes" 2>/dev/null) || fail "lintian: $out"
echo "lintian: ${out:-no tags}"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "packages ok: $(grep -c . "$work/packaged") files, conffiles: $(tr '\n' ' ' <"$work/conffiles")"
