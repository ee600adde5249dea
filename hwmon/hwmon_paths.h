#pragma once
// The sysfs paths of the driver instances, written into fixed buffers so that
// a read of the instances allocates nothing.

#include <array>
#include <cstddef>

#include "hwmon/hwmon_read.h"

namespace kelvara {

// Room for any path below a sysfs root of a few hundred characters.
using HwmonPath = std::array<char, 1024>;

// A path being built: its characters, always terminated, and its length.
struct HwmonPathText {
    HwmonPath text{};
    std::size_t length = 0;
    bool fits = true;  // false once something did not fit: the path is then unusable

    void append(const char* part);
};

// Sensor n's instance folder, ROOT/bus/i2c/devices/N-00AA; fits is false
// when it does not fit or sensor is not 1..SENSOR_COUNT.
HwmonPathText hwmon_device_folder(const HwmonSource& source, int sensor);

}  // namespace kelvara
