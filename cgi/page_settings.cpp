/*
 * Turns one request's THERM_PORT value and form parameters into PageSettings, then lets the
 * station's file narrow the sensor range and name the sensors. decide_settings walks the
 * parameters in request order and hands names it does not know to take_history_parameter.
 * cover_fitted_sensors and sensor_names both ask fitted_only, so they agree on when unlisted
 * sensors are left out. names_from_file fills each sensor's name, left-out flag and band through
 * Readings::slot.
 */
#include "cgi/page_settings.h"

#include <cstring>

#include "common/decimal.h"
#include "common/readings.h"

namespace kelvara {

namespace {

struct FormatName {
    const char* name;
    PageFormat format;
};

// Names match exactly, case included; plain has no entry because page_format_named returns it when
// nothing matches.
constexpr FormatName FORMAT_NAMES[] = {
    {"html", PageFormat::html}, {"metrics", PageFormat::metrics}, {"json", PageFormat::json},
    {"csv", PageFormat::csv},   {"history", PageFormat::history},
};

struct HistoryParameter {
    const char* name;
    // A pointer to member lets one loop assign whichever of the five optional fields the name
    // picks.
    std::optional<std::string> PageSettings::*field;
};

constexpr HistoryParameter HISTORY_PARAMETERS[] = {
    {"span", &PageSettings::span}, {"sensor", &PageSettings::sensor}, {"from", &PageSettings::from},
    {"to", &PageSettings::to},     {"step", &PageSettings::step},
};

// The history's parameters, the last of each name winning; false for any
// other name.
bool take_history_parameter(PageSettings& s, const char* name, const char* value)
{
    if (std::strcmp(name, "view") == 0) {
        // Any view= value other than history turns the view back off, so the last view= decides.
        s.history_view = std::strcmp(value, "history") == 0;
        return true;
    }
    for (const HistoryParameter& parameter : HISTORY_PARAMETERS) {
        if (std::strcmp(name, parameter.name) == 0) {
            s.*parameter.field = value;
            return true;
        }
    }
    return false;
}

// Any other value, case included, asks for the plain line.
PageFormat page_format_named(const char* value)
{
    for (const FormatName& known : FORMAT_NAMES) {
        if (std::strcmp(value, known.name) == 0)
            return known.format;
    }
    return PageFormat::plain;
}

}  // namespace

PageSettings decide_settings(const char* therm_port, const CgiParameters& parameters, int default_com_port)
{
    PageSettings s;
    // THERM_PORT is read before any parameter, so a nonzero value here keeps every port= below
    // from changing the port.
    s.com_port = therm_port != nullptr ? read_decimal(therm_port) : 0;
    for (const CgiParameter& parameter : parameters) {
        if (!parameter.value)
            continue;
        const char* name = parameter.name.c_str();
        const char* value = parameter.value->c_str();
        // Once a format= gives html, later format= values are ignored: format=json, then html,
        // then csv ends as html.
        if (std::strcmp(name, "format") == 0) {
            // An HTML page stays one, whatever else was asked for.
            if (s.format != PageFormat::html)
                s.format = page_format_named(value);
        }
        else if (std::strcmp(name, "unit") == 0) {
            // Only far changes the unit and nothing sets it back, so one unit=far anywhere gives
            // Fahrenheit.
            if (std::strcmp(value, "far") == 0)
                s.fahrenheit = true;
        }
        else if (std::strcmp(name, "what") == 0) {
            scan_range(value, s.first, s.last);
            // Marked even when clamping changes the range, so cover_fitted_sensors keeps whatever
            // what= asked for.
            s.range_given = true;
            clamp_sensor_range(s.first, s.last);
        }
        else if (std::strcmp(name, "port") == 0) {
            // The first nonzero port wins; a port= read as 0 leaves the slot open for a later one.
            if (s.com_port == 0)
                s.com_port = read_decimal(value);
        }
        else if (std::strcmp(name, "reload") == 0) {
            s.reload = read_decimal(value);
        }
        else {
            // Names no branch knows are dropped, and so is the result.
            take_history_parameter(s, name, value);
        }
    }
    // Applied after the loop: a missing reload (0) or one below 500 becomes 5000, while 500 itself
    // stays.
    if (s.reload < MIN_RELOAD_MS)
        s.reload = DEFAULT_RELOAD_MS;
    if (s.com_port == 0)
        s.com_port = default_com_port;
    return s;
}

namespace {

// The request leaves its sensors to the file: no what=, and a file that
// lists some.
bool fitted_only(const PageSettings& settings, const StationConfig& config)
{
    return !settings.range_given && !config.sensors.empty();
}

}  // namespace

void cover_fitted_sensors(PageSettings& settings, const StationConfig& config)
{
    // A what= range or a file that lists no sensors leaves the range as the request set it.
    if (!fitted_only(settings, config))
        return;
    settings.first = config.first_fitted();
    settings.last = config.last_fitted();
}

std::optional<SensorNames> sensor_names(const PageSettings& settings, const StationConfig& config)
{
    // A file that lists no sensors (the shipped example, all commented out)
    // changes nothing here either.
    if (config.sensors.empty())
        return std::nullopt;
    // Sensors are left out only when the file's listed sensors also set the range.
    return names_from_file(config, fitted_only(settings, config));
}

SensorNames names_from_file(const StationConfig& config, bool leave_out_unlisted)
{
    SensorNames names;
    for (int n = 1; n <= SENSOR_COUNT; ++n) {
        names.name[Readings::slot(n)] = config.display_name(n);
        names.left_out[Readings::slot(n)] = leave_out_unlisted && config.sensor(n) == nullptr;
        if (const SensorSetting* sensor = config.sensor(n))
            names.band[Readings::slot(n)] = SensorBand{sensor->low, sensor->high};
    }
    return names;
}

}  // namespace kelvara
