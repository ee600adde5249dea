#pragma once
// kvpage's settings for one request: THERM_PORT and the form parameters.

#include <optional>
#include <string>

#include "cgi/cgi_parameters.h"
#include "common/com_port.h"
#include "config/station_config.h"
#include "formats/sensor_names.h"

namespace kelvara {

inline constexpr int DEFAULT_RELOAD_MS = 5000;
inline constexpr int MIN_RELOAD_MS = 500;

// What kvpage answers with: the one line, the page, or a reply for machines.
enum class PageFormat {
    plain,    // the readings on one line of text
    html,     // the page template filled in
    metrics,  // Prometheus text exposition
    json,
    csv,      // the recorded history as CSV
    history,  // the recorded history as one JSON document
};

struct PageSettings {
    PageFormat format = PageFormat::plain;
    bool fahrenheit = false;
    int first = 1;
    int last = 1;
    bool range_given = false;  // the request named its sensors with what=
    int com_port = 0;
    int reload = 0;
    bool history_view = false;  // view=history: the charts instead of the readings
    // The history's parameters as given (span= for the view; sensor=, from=,
    // to=, step= for the exports), checked where they are used.
    std::optional<std::string> span, sensor, from, to, step;
};

// Settings from THERM_PORT's value (null when not set) and the parameters in
// request order, with the defaults applied: reload below 500 becomes 5000,
// COM port 0 becomes default_com_port (the configuration's, else 3).
// Parameters without a value are skipped. Once any
// format is html the page is HTML; otherwise the last format decides, and a
// value other than metrics or json means the plain line.
PageSettings decide_settings(const char* therm_port, const CgiParameters& parameters,
                             int default_com_port = DEFAULT_COM_PORT);

// Where the station's file lists its sensors and the request named no range,
// every format covers the fitted sensors: the range becomes the lowest to the
// highest listed one (sensor_names and the page's labels then leave out the
// addresses between that the file does not list). Every other request keeps
// its range.
void cover_fitted_sensors(PageSettings& settings, const StationConfig& config);

// The names the readings line, metrics and JSON give the sensors, once the
// station's file lists its sensors; else none, and those outputs name no
// sensor.
std::optional<SensorNames> sensor_names(const PageSettings& settings, const StationConfig& config);

// Every sensor's name from config (its display name: the file's name, else
// "Sensor N") and band, and, with leave_out_unlisted, every sensor the file does not
// list left out. What sensor_names and the page's labels are made of; each
// decides when to leave sensors out.
SensorNames names_from_file(const StationConfig& config, bool leave_out_unlisted);

}  // namespace kelvara
