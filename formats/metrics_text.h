#pragma once
// The readings of one sweep in the Prometheus text exposition format 0.0.4,
// for a monitoring engine to scrape.

#include <chrono>
#include <string>

#include "common/readings.h"
#include "formats/sensor_names.h"

namespace kelvara {

// Three gauge families, each with # HELP and # TYPE lines:
//   kelvara_sensor_status{sensor="N"}       0 or the bus code, every sensor of the range;
//   kelvara_temperature_celsius{sensor="N"} word / 256, only where the status is 0;
//   kelvara_sweep_duration_seconds          how long reading the sensors took.
// Always degrees Celsius. Sensors in ascending order. With names, both
// sensor families carry a second label, name="...", escaped as the format
// requires (backslash, double quote, line feed), and the sensors names leaves
// out are not there; without, only sensor="N".
std::string metrics_text(const Readings& readings, std::chrono::duration<double> sweep_duration,
                         const SensorNames* names = nullptr);

}  // namespace kelvara
