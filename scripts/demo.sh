#!/usr/bin/env bash
# Kelvara on a simulated bus, as a new user first meets it: kvserver with
# four sensor slots (one empty), the HTML page served by lighttpd, kvmqtt
# publishing to a private mosquitto and kvrecord keeping the history in the
# demo's folder every 5 s, all started first so that the page's
# address comes first; then kvquery's readings and means, kvpage's plain-text
# line, its JSON and metrics, and the MQTT messages. kvpage and kvmqtt read
# through kvserver, as installed. kvserver, kvpage and kvmqtt read one station
# file, a copy of scripts/demo.toml (its name, the bus, three named sensors,
# one offset, kvserver's address, the broker) with the free ports found here,
# as an installed station's programs read kelvara.toml. Everything started
# here is stopped on Enter, Ctrl-C, or any failure; without a terminal on
# standard input it stops by itself. It ends with the next step.
# Usage: scripts/demo.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
case $build_dir in /*) ;; *) build_dir="$(pwd)/$build_dir" ;; esac
bin="$build_dir/bin"

for program in kvserver kvquery kvpage; do
  [ -x "$bin/$program" ] || { echo "demo: $bin/$program is missing; run make first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvara-demo-XXXXXX")
export TMPDIR="$work"   # the simulated port's lock lives here, shared by all three programs
# The bus is the settings file's: nothing from this environment may win over
# it, and no other COM port names a real device.
unset KELVARA_COM3 THERM_PORT THERM_SERVER KELVARA_AWAIT_CONVERSION
export KELVARA_COM1=sim: KELVARA_COM2=sim: KELVARA_COM4=sim:
# A copy the web server's user can read too.
config="$work/kelvara.toml"
cp scripts/demo.toml "$config"
chmod 644 "$config"
export KELVARA_CONFIG="$config"
bus=$(sed -n 's/^device = "\(.*\)"$/\1/p' "$config")
pids=()

stop_all() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  pids=()
  rm -rf "$work"
}
trap stop_all EXIT
trap 'echo; exit 130' INT TERM

# Runs the function named in $1 in the background with a port number, its
# output in $2; a program that cannot bind its port exits at once, and another
# port is tried. Sets started_port.
started_port=
start_on_free_port() {
  local build=$1 log=$2 port attempt
  for attempt in $(seq 1 20); do
    port=$(( 20000 + (RANDOM % 20000) ))
    $build "$port" >"$log" 2>&1 &
    local pid=$!
    sleep 0.5
    if kill -0 "$pid" 2>/dev/null; then
      pids+=("$pid")
      started_port=$port
      return 0
    fi
    wait "$pid" 2>/dev/null || true
  done
  echo "demo: no free port found" >&2
  return 1
}

# The one station file: a port of its own is written into the section that
# names it ([server]: kvserver's, which kvmqtt reads through; [mqtt]: the broker's).
set_port() { sed -i "/^\[$1\]\$/,/^\[/ s/^port = .*/port = $2/" "$config"; }

# Loopback only ([server] bind of the file): the demo serves nobody but this machine.
run_server() { set_port server "$1" && exec "$bin/kvserver" -config "$config"; }

# Started as root, lighttpd serves as the web server's user (server.username):
# it gets a copy of the page it may read and a folder it may write its log in.
www="$work/www"
state="$work/state"
mkdir -p "$www" "$state"
cp "$bin/kvpage" "$bin/skeleton.html" "$www/"
chmod 755 "$work" "$www"
chmod 1777 "$state"

run_lighttpd() {
  sed -e "s|@PORT@|$1|" -e "s|@BIND_ADDRESS@|127.0.0.1|" -e "s|@DOCUMENT_ROOT@|$www|" \
      -e "s|@STATE_DIR@|$state|" -e "s|@THERM_SERVER@|127.0.0.1:$kvserver_port|" -e "s|@THERM_PORT@||" -e "s|@KELVARA_COM1@||" \
      -e "s|@KELVARA_COM2@||" -e "s|@KELVARA_COM3@||" -e "s|@KELVARA_COM4@||" \
      -e "s|@TMPDIR@|$work|" -e "s|@KELVARA_CONFIG@|$config|" cgi/lighttpd.conf >"$work/lighttpd-$1.conf"
  exec "$lighttpd" -D -f "$work/lighttpd-$1.conf"
}

run_broker() {
  printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$1" >"$work/mosquitto-$1.conf"
  exec "$mosquitto" -c "$work/mosquitto-$1.conf"
}

show() {
  echo
  echo "\$ $*"
  "$@"
}

# Everything starts first, quietly; what it says is shown below.
mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)
mqtt=
if [ -x "$mosquitto" ] && [ -x "$bin/kvmqtt" ] && command -v mosquitto_sub >/dev/null; then
  mqtt=yes
  start_on_free_port run_broker "$work/mosquitto.log"
  broker=$started_port
  set_port mqtt "$broker"
fi

start_on_free_port run_server "$work/kvserver.log"
port=$started_port
kvserver_port=$port   # the page reads through it

# kvrecord keeps the history in the demo's folder, where the page reads it.
if [ -x "$bin/kvrecord" ]; then
  sed -i "s|^database = .*|database = \"$work/history.sqlite\"|" "$config"
  "$bin/kvrecord" -config "$config" 2>"$work/kvrecord.log" &
  pids+=("$!")
fi

if [ -n "$mqtt" ]; then
  # A subscriber records what Home Assistant and other clients would receive.
  mosquitto_sub -h 127.0.0.1 -p "$broker" -v -t 'kelvara/#' -t 'homeassistant/#' -W 5 >"$work/mqtt.txt" 2>/dev/null &
  subscriber=$!
  sleep 0.3
  "$bin/kvmqtt" -config "$config" 2>"$work/kvmqtt.log" &
  pids+=("$!")
fi

lighttpd=$(command -v lighttpd || echo /usr/sbin/lighttpd)
page=
if [ -x "$lighttpd" ]; then
  start_on_free_port run_lighttpd "$work/lighttpd.log"
  web=$started_port
  page="http://127.0.0.1:$web/kvpage?format=html&what=1-4&reload=10000"
fi

rule='  =========================================================================='
echo "$rule"
if [ -n "$page" ]; then
  echo "   The page: $page"
  echo "   Open it in a browser on this machine; it shows the sensors as they change."
else
  echo "   lighttpd is not installed: no web page (apt-get install lighttpd)."
fi
echo "$rule"
echo
echo "Kelvara demo: the station \"Demo station\" of scripts/demo.toml, a simulated bus $bus on COM3"
echo "(sensors 1, 2 and 4 present and named, 4 calibrated by -0.5 degrees; sensor 3 missing)."
echo "kvserver, kvpage and kvmqtt all read that one station file, as an installed station's read kelvara.toml."
echo
echo "kvserver is serving UDP port $port:"
sed 's/^/    /' "$work/kvserver.log"

show "$bin/kvquery" -port "$port" -what 1-4
show "$bin/kvquery" -port "$port" -what 1-4 -far
show "$bin/kvquery" -port "$port" -what 1-2 -mean
show "$bin/kvquery" -port "$port" -what 1-4 -mean

for query in 'what=1-4' 'format=json' 'format=metrics'; do
  echo
  echo "\$ THERM_SERVER=127.0.0.1:$port KELVARA_CONFIG=kelvara.toml REQUEST_METHOD=GET QUERY_STRING='$query' kvpage"
  THERM_SERVER="127.0.0.1:$port" REQUEST_METHOD=GET QUERY_STRING="$query" "$bin/kvpage"
done

if [ -n "$page" ] && command -v curl >/dev/null; then
  # What Prometheus's shipped job asks for: no range, so the fitted sensors.
  echo
  echo "The same through lighttpd, as Prometheus scrapes it:"
  echo "\$ curl -s 'http://127.0.0.1:$web/kvpage?format=metrics'"
  curl -s --max-time 10 "http://127.0.0.1:$web/kvpage?format=metrics" || echo "(no answer)"
fi

if [ -n "$mqtt" ]; then
  wait "$subscriber" 2>/dev/null || true
  echo
  echo "kvmqtt publishes to mosquitto on 127.0.0.1:$broker (every 2 s here, 60 s by default); its log:"
  sed 's/^/    /' "$work/kvmqtt.log"
  # What a user looks for: the station's status and each sensor's latest
  # reading; of each discovery config Home Assistant reads, its start (the
  # emptied configs of numbers the file does not list are left out).
  echo
  echo "\$ mosquitto_sub -h 127.0.0.1 -p $broker -v -t 'kelvara/demo/status' -t 'kelvara/demo/+/state'"
  awk '$1 ~ /^kelvara\/[^\/]+\/(status|sensor[0-9]+\/state)$/ {
         if (!($1 in last)) order[++n] = $1
         last[$1] = $0
       }
       END { for (i = 1; i <= n; i++) print last[order[i]] }' "$work/mqtt.txt" |
    sort -t/ -k3,3 | awk '/\/status / { print; next } { rest = rest $0 "\n" } END { printf "%s", rest }'
  echo
  echo "Home Assistant finds each sensor by its discovery config:"
  echo "\$ mosquitto_sub -h 127.0.0.1 -p $broker -v -t 'homeassistant/sensor/#'"
  awk '$1 ~ /^homeassistant\/sensor\// && $2 ~ /^\{"name":/ && !seen[$1]++ {
         match($0, /^[^ ]+ \{"name":"[^"]*",/)
         print substr($0, 1, RLENGTH) "...}"
       }' "$work/mqtt.txt" | sort
else
  echo
  echo "mosquitto is not installed: no MQTT messages (apt-get install mosquitto mosquitto-clients)."
fi

if [ -x "$bin/kvrecord" ]; then
  echo
  echo "kvrecord records the readings every 5 s here (60 s by default) in $work/history.sqlite; its log:"
  sed 's/^/    /' "$work/kvrecord.log"
  if command -v sqlite3 >/dev/null; then
    echo
    echo "\$ sqlite3 -readonly history.sqlite 'SELECT ... FROM reading ORDER BY seq DESC LIMIT 4'"
    sqlite3 -readonly "$work/history.sqlite" "SELECT datetime(taken_unix_s, 'unixepoch'), sensor,
      ifnull(word / 256.0, 'failed'), status FROM reading ORDER BY seq DESC LIMIT 4" || true
  fi
fi

echo
[ -n "$page" ] && echo "The page: $page"
if [ -t 0 ]; then
  read -r -p "Press Enter (or Ctrl-C) to stop the demo. " _ || true
else
  echo "(standard input is not a terminal: stopping now)"
fi
echo "Stopping kvserver, kvmqtt, kvrecord, mosquitto and lighttpd."
stop_all
version=$(sed -n 's/^project(Kelvara VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture 2>/dev/null || echo amd64)
echo
echo "Next: make deb, then install the station as a service with its page and kvmqtt:"
echo "    sudo apt-get install ../kelvara_${version}_${arch}.deb ../kelvara-page_${version}_${arch}.deb ../kelvara-mqtt_${version}_${arch}.deb lighttpd"
echo "    sudo lighty-enable-mod kelvara && sudo systemctl restart lighttpd"
echo "then set [bus] and your sensors in /etc/kelvara/kelvara.toml (see \"Installing on Debian\" in README.md)."
