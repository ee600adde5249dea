#pragma once
// The readings as kvpage shows them, one entry per sensor of a sweep's range.

#include <string>

#include "common/readings.h"

namespace kelvara {

// One entry per sensor first to last: "%4.1f" with degree sign (0xB0 in HTML,
// a space otherwise) and unit letter, or "Er%3d" with the bus code; each
// entry ends with a space.
std::string format_readings(const Readings& sweep, bool html, bool fahrenheit);

}  // namespace kelvara
