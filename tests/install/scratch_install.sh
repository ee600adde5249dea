# Sourced by the install tests (BUILD_DIR as $1): sets build and a scratch
# folder work, and puts the build's own install manifest (a user's real
# install) back when the test ends.
build=$(cd "$1" && pwd)
work=$(mktemp -d)
manifest="$build/install_manifest.txt"
[ -e "$manifest" ] && cp -p "$manifest" "$work/manifest.saved"
restore() {
  if [ -e "$work/manifest.saved" ]; then cp -p "$work/manifest.saved" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$work"
}
trap restore EXIT
