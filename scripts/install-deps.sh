#!/usr/bin/env bash
# Installs the Debian packages a task needs, when missing.
# Usage: scripts/install-deps.sh [SET|package...]
#   programs  building the programs
#   demo      the programs and what make demo runs them with (lighttpd, mosquitto)
#   test      everything make test, test-sanitize, fuzz and lint use (the default)
#   bench     the tests' packages and the peer make bench measures against
#   package   building the Debian packages and checking them (make deb)
set -euo pipefail

programs=(cmake make g++ pkg-config nlohmann-json3-dev prometheus-cpp-dev libtomlplusplus-dev
          libmosquitto-dev libssl-dev libsqlite3-dev)
# mosquitto and its clients: the demo's broker and the MQTT tests' one.
demo=("${programs[@]}" lighttpd mosquitto mosquitto-clients)
# systemd and groff: the unit's and the manual pages' checks of the install test;
# debhelper: the maintainer scripts' test makes them as the packages get them;
# python3: the check of the files' and functions' sizes.
test=("${demo[@]}" git libgtest-dev libgmock-dev chromium prometheus systemd groff debhelper python3
      clang libclang-rt-dev clang-tidy cppcheck libbenchmark-dev openssl)
# owserver and ow-shell: the peer make bench times kvquery's and kvpage's
# start-up against (owread, from owserver's fake devices). Only the bench
# installs them: the package also enables a service of its own.
bench=("${test[@]}" owserver ow-shell)
package=("${programs[@]}" build-essential debhelper dpkg-dev lintian fakeroot)

case "${1:-test}" in
  programs) packages=("${programs[@]}") ;;
  demo) packages=("${demo[@]}") ;;
  test) packages=("${test[@]}") ;;
  bench) packages=("${bench[@]}") ;;
  package) packages=("${package[@]}") ;;
  *) packages=("$@") ;;
esac

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  if [ "$status" != "install ok installed" ]; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: run as root, or: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
