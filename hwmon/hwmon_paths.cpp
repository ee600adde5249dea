#include "hwmon/hwmon_paths.h"

#include <cstdio>
#include <cstring>

namespace kelvara {

namespace {

// Sensor n answers at 0x48 + (n - 1), the address the chip's A0-A2 pins give.
constexpr int FIRST_ADDRESS = 0x48;

}  // namespace

void HwmonPathText::append(const char* part)
{
    const std::size_t part_length = std::strlen(part);
    if (!fits || part_length >= text.size() - length) {
        fits = false;
        return;
    }
    std::memcpy(text.data() + length, part, part_length + 1);
    length += part_length;
}

HwmonPathText hwmon_device_folder(const HwmonSource& source, int sensor)
{
    HwmonPathText path;
    if (sensor < 1 || sensor > SENSOR_COUNT) {
        path.fits = false;
        return path;
    }
    path.append(source.sysfs_root.c_str());
    // The kernel names an I2C device "<adapter>-<address as 4 hex digits>".
    std::array<char, 48> device{};
    std::snprintf(device.data(), device.size(), "/bus/i2c/devices/%d-%04x", source.adapter, FIRST_ADDRESS + sensor - 1);
    path.append(device.data());
    return path;
}

std::string hwmon_device_path(const HwmonSource& source, int sensor)
{
    const HwmonPathText path = hwmon_device_folder(source, sensor);
    return std::string(path.text.data(), path.length);
}

std::string hwmon_missing_text(const HwmonSource& source, int sensor)
{
    return "no ds1621 driver instance at " + hwmon_device_path(source, sensor);
}

}  // namespace kelvara
