# Sourced by the install tests (BUILD_DIR as $1): sets build and a scratch
# folder work, puts the build's own install manifest (a user's real install)
# back when the test ends, and gives fail (counted in failures) and the
# build's install prefix and configuration folder (prefix, etc).
build=$(cd "$1" && pwd)
work=$(mktemp -d)
manifest="$build/install_manifest.txt"
[ -e "$manifest" ] && cp -p "$manifest" "$work/manifest.saved"
restore() {
  if [ -e "$work/manifest.saved" ]; then cp -p "$work/manifest.saved" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$work"
}
trap restore EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

prefix=$(cache CMAKE_INSTALL_PREFIX)
etc=$(cache CMAKE_INSTALL_SYSCONFDIR)
case "$etc" in /*) ;; *) etc="$prefix/$etc" ;; esac
if [ "$prefix" = /usr ]; then etc=/etc; fi
