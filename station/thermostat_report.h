#pragma once
// A program's word about its chips' thermostat settings: one line when a
// chip's settings are postponed (its reading outside the temperatures its
// EEPROM may be written at) and one when they could not be written, each
// once per chip per program, never once per sweep.

#include <array>
#include <cstdio>

#include "common/sensor_count.h"
#include "sensorbus/sensor_sweep.h"

namespace kelvara {

class ThermostatReport {
public:
    // Looks at what the bus's sweeps made of the chips' thermostats and writes
    // "PROGRAM: sensor N: ..." to out for what it has not said yet. Returns
    // the lines written. Allocates nothing.
    int observe(const ChipMemory& memory, const char* program, std::FILE* out);

private:
    std::array<bool, SENSOR_COUNT> postponed_said_{};
    std::array<bool, SENSOR_COUNT> failure_said_{};
};

}  // namespace kelvara
