#pragma once
// The readings as text lines show them: kvpage's line of entries, and
// kvquery's line per sensor.

#include <cstdint>
#include <string>

#include "common/readings.h"

namespace kelvara {

// One entry per sensor first to last: "%4.1f" with degree sign (0xB0 in HTML,
// a space otherwise) and unit letter, or "Er%3d" with the bus code; each
// entry ends with a space.
std::string format_readings(const Readings& readings, bool html, bool fahrenheit);

// One temperature word as "%4.1f %c": degrees Celsius, or Fahrenheit when asked.
std::string degrees_text(std::int16_t word, bool fahrenheit);

// kvquery's lines, one per sensor of the range:
//   "Sensor n.N: " then degrees_text, or "Error CODE" for a failed sensor,
// each ending in a line feed.
std::string sensor_lines(const Readings& readings, bool fahrenheit);

}  // namespace kelvara
