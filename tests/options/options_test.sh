#!/usr/bin/env bash
# Every option a program accepts is in its help text and its manual page, and
# every parameter kvpage reads is in its manual page. The options are read
# from the programs' own sources: each quoted literal of the form -name or
# --name in the folder's option parsers (and the -version every program takes,
# common/version_option.cpp); literals compared on one line are one option and
# its other spellings (-help, -h, -?), the first the main one. A new option is
# so caught without a change here.
# kvserver's and kvquery's usage texts are kept as they always were: there the
# main spelling must appear, the others only in the manual page; kvprobe's,
# kvmqtt's and kvrecord's help lists every spelling.
# Usage: options_test.sh BIN_DIR
set -euo pipefail
bin=$1
src=$(cd "$(dirname "$0")/../.." && pwd)
export KELVARA_CONFIG=none
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The options of the parser files, one line per option with its spellings;
# comments are left out (they may name options a parser refuses).
options_of() {
  sed 's|//.*||' "$@" | grep -h -oE '"--?[a-z?][a-z0-9-]*"[^"]*("--?[a-z?][a-z0-9-]*"[^"]*)*' |
    while IFS= read -r line; do
      grep -oE '"--?[a-z?][a-z0-9-]*"' <<<"$line" | tr -d '"' | tr '\n' ' '
      echo
    done | sort -u
}

# A spelling as a word of a text: not part of a longer option.
in_text() {
  local word
  word=$(sed 's/[?]/[?]/g' <<<"$1")
  grep -q -E -- "(^|[^a-z-])${word}([^a-z0-9-]|\$)"
}
# The OPTIONS section of a manual page, as roff writes an option: \-name.
man_section() { sed -n "/^\\.SH $2\$/,/^\\.SH /p" "$src/dist/man/$1.1.in" | sed 's/\\-/-/g'; }

version=$(options_of "$src/common/version_option.cpp")
[ "$version" = "-version --version " ] || fail "common/version_option.cpp: -version is read as: $version"

for entry in kvserver:server:fixed kvquery:client:fixed kvprobe:probe:free kvmqtt:mqtt:free kvrecord:record:free; do
  IFS=: read -r program dir kind <<<"$entry"
  parsers=("$src/$dir"/*_options.cpp)
  options=$( (options_of "${parsers[@]}"; echo "$version") | sed '/^$/d')
  [ "$(wc -l <<<"$options")" -ge 3 ] || fail "$program: too few options read from ${parsers[*]}: $options"
  help=$("$bin/$program" -h 2>&1) || fail "$program -h failed: $help"
  man=$(man_section "$program" OPTIONS)
  while read -r main others; do
    in_text "$main" <<<"$help" || fail "$program: $main is not in its help text"
    for spelling in $main $others; do
      if [ "$kind" = free ]; then
        in_text "$spelling" <<<"$help" || fail "$program: $spelling is not in its help text"
      fi
      in_text "$spelling" <<<"$man" || fail "$program: $spelling is not in OPTIONS of $program(1)"
    done
    echo "$program: $main $others"
  done <<<"$options"
done

# kvpage: the command line is -version alone; the form parameters come from
# cgi/page_settings.cpp, each compared by name.
man=$(man_section kvpage OPTIONS)
for spelling in $version; do
  in_text "$spelling" <<<"$man" || fail "kvpage: $spelling is not in OPTIONS of kvpage(1)"
done
parameters=$(grep -oE 'strcmp\(name, "[a-z_]+"\)' "$src/cgi/page_settings.cpp" | sed 's/.*"\(.*\)".*/\1/' | sort -u)
[ "$(wc -w <<<"$parameters")" -ge 5 ] || fail "kvpage: too few parameters read from cgi/page_settings.cpp: $parameters"
man=$(man_section kvpage PARAMETERS)
for parameter in $parameters; do
  grep -q -E "^\\.BI? $parameter=" <<<"$man" || fail "kvpage: $parameter= is not in PARAMETERS of kvpage(1)"
  grep -q "\`$parameter=" "$src/cgi/README.md" || fail "kvpage: $parameter= is not in cgi/README.md"
done
echo "kvpage: -version --version, parameters:" $parameters

[ "$failures" -eq 0 ] || exit 1
echo "options: ok"
