#pragma once
// The DS1621s the kernel's ds1621 driver has bound, read as a bus: sensor n
// is the driver instance at address 0x47 + n on one I2C adapter, and its
// temperature is the instance's temp1_input (millidegrees Celsius) in sysfs.
// Nothing is written: the driver owns the chip, its conversions and its
// thresholds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/readings.h"
#include "common/sensor_count.h"
#include "common/status_codes.h"

namespace kelvara {

// A driver file that cannot be read, or holds no number: the status table's
// "timed out", the adapter's own failure.
inline constexpr int HWMON_READ_FAILED = I2C_ERR_TIMEOUT;

// Where the driver instances are: adapter N's devices below ROOT/bus/i2c/devices.
struct HwmonSource {
    int adapter = 0;
    std::string sysfs_root = "/sys";  // tests pass a tree of their own
};

// What the driver holds beside the temperature, for the thresholds: each
// value is there when its file is and reads as a number.
struct HwmonLimits {
    std::optional<long long> min_millidegrees;  // temp1_min
    std::optional<long long> max_millidegrees;  // temp1_max
    std::optional<bool> min_alarm;              // temp1_min_alarm
    std::optional<bool> max_alarm;              // temp1_max_alarm
    std::optional<bool> alarm;                  // temp1_alarm
};

// Slot i: sensor i + 1, as in Readings.
using HwmonLimitsTable = std::array<HwmonLimits, SENSOR_COUNT>;

// The folder of sensor n's driver instance, "/sys/bus/i2c/devices/1-0048"
// (the address in lowercase hex): what a missing instance is looked for as.
std::string hwmon_device_path(const HwmonSource& source, int sensor);

// "no ds1621 driver instance at /sys/bus/i2c/devices/1-0048": why sensor n
// reads I2C_ERR_ADDRESS_NAK, for kvprobe and the logs.
std::string hwmon_missing_text(const HwmonSource& source, int sensor);

// The temperature word (1/256 degree) of a reading in millidegrees Celsius,
// rounded to the nearest unit (halves away from zero) and clamped to the
// word's range.
std::int16_t word_from_millidegrees(long long millidegrees);

// Reads sensors first..last (cut as Readings::of_range cuts them) from the
// driver instances. A sensor whose instance folder, or the hwmon folder in
// it, is not there is I2C_ERR_ADDRESS_NAK; a temp1_input that cannot be read
// or holds no number is HWMON_READ_FAILED, with word 0. Where an instance
// has more than one hwmonN folder, the lowest N is read. The limits of each
// sensor read go to *limits when given. No heap allocation: fixed buffers,
// and the hwmon folder is listed with getdents64.
Readings read_hwmon(const HwmonSource& source, int first, int last, HwmonLimitsTable* limits = nullptr);

}  // namespace kelvara
