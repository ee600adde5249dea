#pragma once
// What the machine formats know of the sensors when the station's file lists
// them: each sensor's name (its configured name, else "Sensor N"), which
// sensors of the range to leave out, and each sensor's band. Without such a file the formats are
// given none of it and label each sensor by its number alone, so a station
// without names keeps the shape its scrapers and scripts were written for.

#include <array>
#include <string>

#include "common/sensor_count.h"
#include "formats/sensor_band.h"

namespace kelvara {

struct SensorNames {
    // Sensor n's name in slot n - 1.
    std::array<std::string, SENSOR_COUNT> name;
    // Sensors the output leaves out although the range covers them: the
    // addresses the file does not list, when the request named no range.
    std::array<bool, SENSOR_COUNT> left_out{};
    // Each sensor's band (none given: no bound either way).
    std::array<SensorBand, SENSOR_COUNT> band{};
};

}  // namespace kelvara
