#pragma once
// The sensor sweep: a conversion started at all eight addresses, then the
// temperature read from each sensor of a range. kvserver, kvpage and kvprobe
// all read the chips through it.

#include <array>
#include <cstdint>

#include "sensorbus/ds1621_sensor.h"

namespace kelvara {

// What one sweep found. Slots outside first..last hold 0 (words and statuses).
struct SweepResult {
    int first = 1;
    int last = 0;  // below first: nothing was read
    // The bus code of each address's Start Convert T, 0 when it took it.
    std::array<int, SENSOR_COUNT> convert_status{};
    // Temperature words in 1/256 degree Celsius, 0 where the read failed.
    std::array<std::int16_t, SENSOR_COUNT> word{};
    // 0, or the bus code of the failed read.
    std::array<int, SENSOR_COUNT> status{};
};

// Which sensors of the range a sweep reads.
enum class SweepReads {
    whole_range,    // every one, whatever its conversion said (the programs)
    converted_only  // only those that took the conversion (the bench check)
};

// Runs a sweep on a bus that is already open and leaves it open. first and
// last are clamped to 1..8. Allocates nothing.
void sweep_open_bus(DS1621Sensor& sensor, int first, int last, SweepReads reads, SweepResult& result);

// One whole sweep on com_port: opens the bus, sweeps, closes the bus again. A
// port that cannot be opened shows in every status (SDA mismatch).
SweepResult sweep_sensors(int com_port, int first, int last);

}  // namespace kelvara
