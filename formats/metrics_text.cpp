#include "formats/metrics_text.h"

#include <sstream>
#include <utility>
#include <vector>

#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include "common/temperature.h"

namespace kelvara {

namespace {

prometheus::MetricFamily gauge_family(const char* name, const char* help)
{
    prometheus::MetricFamily family;
    family.name = name;
    family.help = help;
    family.type = prometheus::MetricType::Gauge;
    return family;
}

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

}  // namespace

std::string metrics_text(const Readings& readings, std::chrono::duration<double> sweep_duration,
                         const SensorNames* names)
{
    // The records are filled here rather than through a Registry: its families
    // keep their samples in a hash map, and the sensors should come in order.
    prometheus::MetricFamily status =
        gauge_family("kelvara_sensor_status", "Bus status of the sensor's last reading: 0, or the negative bus code.");
    prometheus::MetricFamily celsius =
        gauge_family("kelvara_temperature_celsius", "Temperature the sensor reported, in degrees Celsius.");
    for (int n : readings.sensors()) {
        if (names != nullptr && names->left_out[Readings::slot(n)])
            continue;
        const int code = readings.status[Readings::slot(n)];
        status.metric.push_back(sensor_sample(n, code, names));
        // A failed sensor has no temperature: never a made-up 0.
        if (code == 0)
            celsius.metric.push_back(sensor_sample(n, celsius_from_word(readings.word[Readings::slot(n)]), names));
    }
    prometheus::MetricFamily duration =
        gauge_family("kelvara_sweep_duration_seconds", "Time taken to read the sensors for this scrape.");
    duration.metric.emplace_back();
    duration.metric.back().gauge.value = sweep_duration.count();

    std::vector<prometheus::MetricFamily> families;
    families.push_back(std::move(status));
    families.push_back(std::move(celsius));
    families.push_back(std::move(duration));
    std::ostringstream text;
    prometheus::TextSerializer().Serialize(text, families);
    return text.str();
}

}  // namespace kelvara
