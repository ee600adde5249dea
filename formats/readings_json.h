#pragma once
// The readings as JSON documents: kvpage's format=json and kvquery's -json
// have one shape, built here and nowhere else, and kvmqtt's state payload is
// built here too. Every document is compact, without a line feed at the end.

#include <cstdint>
#include <string>

#include "common/readings.h"
#include "formats/metrics_text.h"
#include "formats/sensor_names.h"

namespace kelvara {

// Degrees Fahrenheit of a temperature word rounded to one decimal, the value
// the programs' text lines show ("%4.1f" of word x 0.00703125 + 32).
double shown_fahrenheit(std::int16_t word);

// A sensor's reading in degrees Fahrenheit as the documents give it: a word
// of whole 1/16 degrees that is not a whole half degree (a 12-bit chip's
// reading) in full, to four decimals (21.0625 C: 69.9125); any other word as
// shown_fahrenheit.
double reading_fahrenheit(std::int16_t word);

// {"sensors":[{"sensor":1,"status":0,"celsius":21.5,"fahrenheit":70.7},
//             {"sensor":2,"status":-13,"error":"address not acknowledged"}]}
// One entry per sensor of the range, in order: "celsius" (word / 256, exact)
// and "fahrenheit" (reading_fahrenheit) only where the status is 0, else "error" with the status's
// name. A failed reading never gets a temperature. With names, every entry
// has "name" after "sensor": {"sensor":1,"name":"Rack inlet","status":0,...},
// and the sensors names leaves out have no entry. A sensor whose band names
// gives has, after its reading, "low" and "high" (each bound given) and,
// when its reading is good, "in_band": true or false (the bounds are within).
// server, when kvserver was asked, adds "server":"answered" or
// "server":"no answer" after "sensors".
std::string readings_json(const Readings& readings, const SensorNames* names = nullptr,
                          ServerAnswer server = ServerAnswer::not_asked);

// kvmqtt's state payload of one sensor: {"status":0,"celsius":21.5}, or
// {"status":-13,"error":"address not acknowledged"}; a failed reading never
// carries a temperature. A sensor the readings do not cover was not answered
// for: its status is STATUS_NO_ANSWER. With a band, its bounds and
// "in_band" follow, as readings_json gives them:
// {"status":0,"celsius":31.5,"low":5.0,"high":30.0,"in_band":false}.
std::string sensor_state_json(const Readings& readings, int sensor, const SensorBand& band = {});

// A mean of sensors first..last: one entry naming its range instead of a sensor,
//   {"sensors":[{"mean_of":{"first":F,"last":L},"status":0,"celsius":..,"fahrenheit":..}]}
// ("fahrenheit" as shown_fahrenheit: a mean's one decimal, as the lines),
// or, when a sensor of the range failed, its status and
// "error":"a sensor of the range failed" in place of the temperatures.
std::string mean_json(int first, int last, int status, std::int16_t word, bool range_failed);

// A request the server refused: {"result":R,"error":"<text>","sensors":[]}.
// Bytes of text that are not UTF-8 become U+FFFD.
std::string refusal_json(int result, const std::string& text);

}  // namespace kelvara
