#!/usr/bin/env bash
# Builds the programs alone (no tests, no bench) into BUILD_DIR, quietly: a
# line saying where the output goes, how far the build is every 10 s (on a
# busy machine it takes minutes), one line per program built, and any warning
# or error with its context. The whole build output is kept in
# BUILD_DIR/build-programs.log.
# Usage: scripts/build-programs.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
jobs=$(nproc 2>/dev/null || echo 2)
mkdir -p "$build_dir"
log="$build_dir/build-programs.log"

# A build folder that already exists keeps its settings (make test's tests
# included); a new one is made for the programs only.
if [ -e "$build_dir/CMakeCache.txt" ]; then
  configure=(cmake -S . -B "$build_dir")
else
  configure=(cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF)
fi
echo "build-programs: building the programs in $build_dir (the whole output: $log)"
if ! "${configure[@]}" >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
# Every line goes to the log; how far CMake is ([ NN%]) is shown at most every
# 10 s, so that a slow build is not mistaken for a hung one.
progress() {
  local line percent last=$SECONDS
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [[ $line =~ ^\[\ *([0-9]+)%\] ]] && [ $((SECONDS - last)) -ge 10 ]; then
      percent=${BASH_REMATCH[1]}
      echo "build-programs: $percent% done"
      last=$SECONDS
    fi
  done
}
status=0
cmake --build "$build_dir" -j "$jobs" --target programs 2>&1 | progress || status=$?
# GCC's and the linker's findings, with the lines around them; then the programs.
grep -E -A3 ': (warning|error|fatal error):|undefined reference|Error [0-9]' "$log" | grep -v '^--$' >&2 || true
if [ "$status" -ne 0 ]; then
  echo "build-programs: the build failed; the whole output is in $log" >&2
  exit "$status"
fi
for program in kvserver kvquery kvpage kvprobe kvmqtt; do
  [ -x "$build_dir/bin/$program" ] && echo "built $build_dir/bin/$program"
done
exit 0
