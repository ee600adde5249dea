#pragma once
// One reading as the JSON documents of kvpage and kvquery carry it.

#include <cstdint>

#include <nlohmann/json.hpp>

namespace kelvara {

// Degrees Fahrenheit of a temperature word rounded to one decimal, the value
// the programs' text lines show ("%4.1f" of word x 0.00703125 + 32).
double shown_fahrenheit(std::int16_t word);

// Adds the fields of one reading to entry: "status", then "celsius" (word /
// 256, exact) and "fahrenheit" when status is 0, else "error" with the status's
// name. A failed reading never gets a temperature.
void add_reading(nlohmann::ordered_json& entry, int status, std::int16_t word);

}  // namespace kelvara
