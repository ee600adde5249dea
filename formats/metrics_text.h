#pragma once
// The readings of one sweep in the Prometheus text exposition format 0.0.4,
// for a monitoring engine to scrape.

#include <chrono>
#include <string>
#include <string_view>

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
//
// With names that give sensors a band, two more families, only for those
// sensors (each bound that is given), after the temperatures:
//   kelvara_temperature_low_celsius{sensor="N",name="..."}  its low;
//   kelvara_temperature_high_celsius{sensor="N",name="..."} its high.
//
// With station (what kvpage knows of the station and of this scrape), after
// those:
//   kelvara_server_up        1 when kvserver answered, 0 when it did not; no
//                            series when the readings came from the port
//                            itself, without kvserver;
//   kelvara_station_info{id="...",name="...",version="..."} 1.
// When kvserver did not answer, nothing was read: no per-sensor series at
// all and no kelvara_sweep_duration_seconds (the time was a wait, not a
// sweep), only those two.
enum class ServerAnswer { not_asked, answered, no_answer };

struct StationMetrics {
    ServerAnswer server = ServerAnswer::not_asked;
    std::string_view id;
    std::string_view name;
    std::string_view version;
};

std::string metrics_text(const Readings& readings, std::chrono::duration<double> sweep_duration,
                         const SensorNames* names = nullptr, const StationMetrics* station = nullptr);

}  // namespace kelvara
