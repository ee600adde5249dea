#!/usr/bin/env bash
# The demo a new user runs first: every program it starts comes up, the page
# included, its address comes first, kvserver, kvpage and kvmqtt read the one
# station file, and it stops by itself when standard input is not a terminal,
# ending with the next step.
# Usage: demo_test.sh BUILD_DIR
set -euo pipefail
build=$1
cd "$(dirname "$0")/../.."
out=$(scripts/demo.sh "$build" </dev/null 2>&1) || { echo "$out"; echo "FAIL: the demo failed"; exit 1; }
fail() { echo "$out"; echo "FAIL: $1"; exit 1; }
grep -q "^Sensor n.1: 21.5 C$" <<<"$out" || fail "kvquery got no reading"
# Sensor 4 reads 23.5 on the bus; the demo's settings take half a degree off.
grep -q "^Sensor n.4: 23.0 C$" <<<"$out" || fail "kvserver did not apply the settings' offset"
grep -q "^21.5 C 19.0 C Er-13 23.0 C $" <<<"$out" || fail "kvpage read nothing through kvserver"
grep -q '^{"sensors":\[{"sensor":1,"name":"Bench","status":0,"celsius":21.5,"fahrenheit":70.7},{"sensor":2,"name":"Roof vent",.*{"sensor":4,"name":"Rack inlet","status":0,"celsius":23.0,' <<<"$out" ||
  fail "the JSON does not name the fitted sensors"
grep -q '"sensor":3' <<<"$out" && fail "the JSON covers the empty address"
grep -q '^kelvara_temperature_celsius{sensor="4",name="Rack inlet"} 23$' <<<"$out" || fail "the metrics do not name the sensors"
if command -v lighttpd >/dev/null || [ -x /usr/sbin/lighttpd ]; then
  # The address first, framed, before anything else the demo says.
  head -n 3 <<<"$out" | grep -q -E "^   The page: http://127\.0\.0\.1:[0-9]+/kvpage\?format=html" ||
    fail "the page's address is not what the demo says first"
  [ "$(head -n 1 <<<"$out")" = "$(sed -n 4p <<<"$out")" ] && head -n 1 <<<"$out" | grep -q '^  =====' ||
    fail "the page's address is not framed"
  if command -v curl >/dev/null; then
    # Through the web server too, which hands kvpage the settings file.
    [ "$(grep -c '^kelvara_temperature_celsius{sensor="4",name="Rack inlet"} 23$' <<<"$out")" = 2 ] ||
      fail "the page under lighttpd does not name the sensors"
  fi
fi
if command -v mosquitto >/dev/null || [ -x /usr/sbin/mosquitto ]; then
  grep -q '^kelvara/demo/sensor1/state {"status":0,"celsius":21.5}$' <<<"$out" || fail "no MQTT state message shown"
  grep -q '^homeassistant/sensor/kelvara_demo_sensor4/config {"name":"Rack inlet",' <<<"$out" ||
    fail "no discovery config shown"
  # The station file's sensors and nothing else: no sensor the intro calls
  # missing, no emptied configs, no availability chatter.
  grep -q '^kelvara/demo/sensor3/' <<<"$out" && fail "MQTT shows sensor 3, which the station file does not list"
  grep -q -E '\(null\)$|/availability ' <<<"$out" && fail "MQTT shows messages nobody looks for"
  # kvmqtt finds kvserver where the one file's [server] says it serves.
  port=$(sed -n 's/^kvserver is serving UDP port \([0-9]*\):$/\1/p' <<<"$out")
  grep -q "^    kvmqtt: station demo, 3 sensors read through kvserver 127.0.0.1:$port " <<<"$out" ||
    fail "kvmqtt does not read the station file kvserver serves from"
fi
# kvrecord records through the kvserver of the one station file.
port=$(sed -n 's/^kvserver is serving UDP port \([0-9]*\):$/\1/p' <<<"$out")
grep -q "^    kvrecord: station demo, 3 sensors read through kvserver 127.0.0.1:$port every 5 s, " <<<"$out" ||
  fail "kvrecord does not record through the station file's kvserver"
# One station file: every program the demo starts is given the same copy.
[ "$(grep -o -E -- '-config "[^"]*"' scripts/demo.sh | sort -u)" = '-config "$config"' ] ||
  fail "the demo gives its programs more than one station file"
grep -q "^Stopping kvserver, kvmqtt, kvrecord, mosquitto and lighttpd.$" <<<"$out" || fail "the demo did not stop by itself"
# It ends with the next step.
tail -n 4 <<<"$out" | grep -q '^Next: make deb, then ' || fail "the demo does not end with the next step"
tail -n 3 <<<"$out" | grep -q "sudo apt-get install ../kelvara_.*kelvara-page_.*kelvara-mqtt_" ||
  fail "the next step does not install the three packages"
echo "demo: ok"
