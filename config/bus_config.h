#pragma once
// The bus as a program that reads it sets it up: the command line first, then
// the environment, then the station's configuration, then the program's default.

#include <optional>

#include "config/station_config.h"
#include "sensorbus/sensor_sweep.h"

namespace kelvara {

// The COM port: the command line's (when given), else the file's, else
// DEFAULT_COM_PORT.
int choose_com_port(std::optional<int> command_line, const StationConfig& config);

// The sweep's options: KELVARA_AWAIT_CONVERSION when set (1 turns the wait
// on, any other value off), else the file's await_conversion, else off.
SweepOptions choose_sweep_options(const char* const* environment, const StationConfig& config);

// Makes the file's device the one of the file's COM port (its com, else
// DEFAULT_COM_PORT), below KELVARA_COM<n>, and forgets any device an earlier
// configuration gave. Call before any sweep.
void apply_configured_device(const StationConfig& config);

// Adds each listed sensor's offset to its word where the read succeeded,
// clamped to the word's range. Allocates nothing.
void calibrate(Readings& readings, const StationConfig& config);

}  // namespace kelvara
