#!/usr/bin/env bash
# The demo a new user runs first: every program it starts comes up, the page
# included, and it stops by itself when standard input is not a terminal.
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
  grep -q "^The page, read through kvserver: http://127.0.0.1:" <<<"$out" || fail "lighttpd did not come up"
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
fi
grep -q "^Stopping kvserver, kvmqtt, mosquitto and lighttpd.$" <<<"$out" || fail "the demo did not stop by itself"
echo "demo: ok"
