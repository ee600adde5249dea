#pragma once
// The bench check of an I2C adapter (an i2c-dev device, or i2c-sim:), in
// the serial probe's numbered steps: the open, the adapter and its
// functions, which addresses answer and what each chip is set to, each
// chip's conversion time, and a verdict. It reads the chips and starts
// conversions; it never writes their EEPROM.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "config/station_config.h"

namespace kelvara {

// Runs steps 2 to 6 on device when it is an I2C adapter (or named as the
// simulated one) and returns the exit status; nothing, having written
// nothing, when the device is no adapter. com names the port ("COM3");
// the adapter's name is read below sysfs_root.
std::optional<int> probe_i2c_adapter(const char* device, const std::string& com,
                                     const std::filesystem::path& sysfs_root, const StationConfig& config,
                                     std::ostream& out);

}  // namespace kelvara
