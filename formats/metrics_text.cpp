/*
 * Turns one sweep's readings into Prometheus text by filling prometheus::MetricFamily records in a
 * vector and then writing them out with put_family, put_value and put_escaped. The families come
 * in a fixed order: sensor status, temperature, the low and high bounds, sweep duration, then
 * server up and station info. Sensors come in the order readings.sensors() gives them. When the
 * station says kvserver gave no answer, only the station families are written.
 */
#include "formats/metrics_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include <prometheus/metric_family.h>

#include "common/temperature.h"

namespace kelvara {

namespace {

// Every family starts with no samples. The type is set for completeness only, since put_family
// always writes "gauge" on the TYPE line.
prometheus::MetricFamily gauge_family(const char* name, const char* help)
{
    prometheus::MetricFamily family;
    family.name = name;
    family.help = help;
    family.type = prometheus::MetricType::Gauge;
    return family;
}

// The sensor label holds the sensor's number n. The name label, which is added only with names, is
// looked up through n's slot.
prometheus::ClientMetric sensor_sample(int sensor, double value, const SensorNames* names)
{
    prometheus::ClientMetric sample;
    sample.label.push_back({"sensor", std::to_string(sensor)});
    // The serializer escapes the value; it is given here as the user wrote it.
    if (names != nullptr)
        sample.label.push_back({"name", names->name[Readings::slot(sensor)]});
    sample.gauge.value = value;
    return sample;
}

// The records are written out here, as prometheus-cpp's TextSerializer writes
// gauges (its tests compare the two): kvpage then loads no library, and no
// shared C++ runtime, for them.
void put_value(std::string& out, double value)
{
    // NaN and the infinities are spelled as prometheus-cpp spells them, not as printf would print
    // them.
    if (std::isnan(value)) {
        out += "Nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-Inf" : "+Inf";
        return;
    }
    // One digit short of a round trip, as prometheus-cpp writes them.
    std::array<char, 32> digits{};
    // max_digits10 for a double is 17, so this is "%.16g". For example, 0.1 comes out as "0.1"
    // rather than "0.10000000000000001".
    const int length =
        std::snprintf(digits.data(), digits.size(), "%.*g", std::numeric_limits<double>::max_digits10 - 1, value);
    // A negative snprintf result (an error) appends nothing. A longer one is cut to the 31
    // characters the buffer holds before its terminator.
    out.append(digits.data(), static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(digits.size()) - 1)));
}

// Only backslash, double quote and line feed are escaped, which is what label values need. Every
// other byte, non-ASCII too, is copied unchanged.
void put_escaped(std::string& out, std::string_view text)
{
    for (const char c : text) {
        if (c == '\\' || c == '"')
            out += '\\', out += c;
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
}

// Writes HELP and TYPE, then one line per sample, such as
// kelvara_sensor_status{sensor="3",name="Rack"} -13. The help text is appended unescaped.
void put_family(std::string& out, const prometheus::MetricFamily& family)
{
    out.append("# HELP ").append(family.name).append(" ").append(family.help).append("\n");
    out.append("# TYPE ").append(family.name).append(" gauge\n");
    for (const prometheus::ClientMetric& sample : family.metric) {
        out += family.name;
        // Samples without labels (sweep duration, server up) get no braces at all, only the name,
        // a space and the value.
        if (!sample.label.empty()) {
            // The brace opens the first label and commas separate the rest, so no comma ever
            // trails.
            char separator = '{';
            for (const prometheus::ClientMetric::Label& label : sample.label) {
                out.append(1, separator).append(label.name).append("=\"");
                put_escaped(out, label.value);
                out += '"';
                separator = ',';
            }
            out += '}';
        }
        out += ' ';
        put_value(out, sample.gauge.value);
        out += '\n';
    }
}

// The families of the sensors: statuses, temperatures, then the bands
// (those two only where a sensor has a bound).
void add_sensor_families(std::vector<prometheus::MetricFamily>& families, const Readings& readings,
                         const SensorNames* names)
{
    prometheus::MetricFamily status =
        gauge_family("kelvara_sensor_status", "Bus status of the sensor's last reading: 0, or the negative bus code.");
    prometheus::MetricFamily celsius =
        gauge_family("kelvara_temperature_celsius", "Temperature the sensor reported, in degrees Celsius.");
    prometheus::MetricFamily low = gauge_family(
        "kelvara_temperature_low_celsius", "Lowest temperature the sensor should read (its low), in degrees Celsius.");
    prometheus::MetricFamily high =
        gauge_family("kelvara_temperature_high_celsius",
                     "Highest temperature the sensor should read (its high), in degrees Celsius.");
    for (int n : readings.sensors()) {
        // A sensor that names leaves out gets no series in any of the four families.
        if (names != nullptr && names->left_out[Readings::slot(n)])
            continue;
        const int code = readings.status[Readings::slot(n)];
        status.metric.push_back(sensor_sample(n, code, names));
        // A failed sensor has no temperature: never a made-up 0.
        if (code == 0)
            celsius.metric.push_back(sensor_sample(n, celsius_from_word(readings.word[Readings::slot(n)]), names));
        // Without names, a default SensorBand has no bounds, so neither bound family gets a
        // sample.
        const SensorBand band = names != nullptr ? names->band[Readings::slot(n)] : SensorBand{};
        if (band.low)
            low.metric.push_back(sensor_sample(n, *band.low, names));
        if (band.high)
            high.metric.push_back(sensor_sample(n, *band.high, names));
    }
    // Status and temperature are always pushed, so their HELP and TYPE lines appear even with no
    // samples. The bound families are pushed only when some sensor gave that bound.
    families.push_back(std::move(status));
    families.push_back(std::move(celsius));
    if (!low.metric.empty())
        families.push_back(std::move(low));
    if (!high.metric.empty())
        families.push_back(std::move(high));
}

void add_station_families(std::vector<prometheus::MetricFamily>& families, const StationMetrics& station)
{
    // Server up is written only when kvserver was asked. When the readings came straight from the
    // port there is no series at all.
    if (station.server != ServerAnswer::not_asked) {
        prometheus::MetricFamily up =
            gauge_family("kelvara_server_up", "Whether kvserver answered for this scrape: 1, or 0 when it did not.");
        up.metric.emplace_back();
        up.metric.back().gauge.value = station.server == ServerAnswer::answered ? 1 : 0;
        families.push_back(std::move(up));
    }
    prometheus::MetricFamily info =
        gauge_family("kelvara_station_info", "The station's id and name and kvpage's version; always 1.");
    info.metric.emplace_back();
    // The station's string_views are copied into owned label strings, so the family does not
    // depend on the station's storage.
    info.metric.back().label = {{"id", std::string(station.id)},
                                {"name", std::string(station.name)},
                                {"version", std::string(station.version)}};
    info.metric.back().gauge.value = 1;
    families.push_back(std::move(info));
}

}  // namespace

std::string metrics_text(const Readings& readings, std::chrono::duration<double> sweep_duration,
                         const SensorNames* names, const StationMetrics* station)
{
    // The records are filled here rather than through a Registry: its families
    // keep their samples in a hash map, and the sensors should come in order.
    std::vector<prometheus::MetricFamily> families;
    // Only a station that reports no answer skips the reading families. With no station at all the
    // readings are always written.
    const bool read = station == nullptr || station->server != ServerAnswer::no_answer;
    if (read) {
        add_sensor_families(families, readings, names);
        prometheus::MetricFamily duration =
            gauge_family("kelvara_sweep_duration_seconds", "Time taken to read the sensors for this scrape.");
        duration.metric.emplace_back();
        duration.metric.back().gauge.value = sweep_duration.count();
        families.push_back(std::move(duration));
    }
    if (station != nullptr)
        add_station_families(families, *station);
    std::string text;
    for (const prometheus::MetricFamily& family : families)
        put_family(text, family);
    return text;
}

}  // namespace kelvara
