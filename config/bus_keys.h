#pragma once
// The keys of kelvara.toml that say what the bus is and which chips are on
// it: kind and adapter of [bus], chip, resolution, thermostat and polarity
// of each [[sensor]].

#include <toml++/toml.h>

#include "config/station_checks.h"
#include "config/station_config.h"

namespace kelvara {

inline constexpr int MAX_I2C_ADAPTER = 1023;

void read_bus_kind(const station_checks::Checker& check, const toml::table& table, BusSettings& bus);
void read_sensor_chip(const station_checks::Checker& check, const toml::table& table, SensorChip& sensor);
// thermostat and polarity of a [[sensor]] whose low and high are already read.
void read_thermostat(const station_checks::Checker& check, const toml::table& table, const SensorSetting& sensor,
                     SensorChip& chip);

}  // namespace kelvara
