#include "mqtt/station_messages.h"

#include <nlohmann/json.hpp>

#include "formats/readings_json.h"
#include "mqtt/topic_id.h"

namespace kelvara {

namespace {

// Retained messages and the will are sent at least once; the state of every
// interval may be lost now and then: the next one follows.
constexpr int QOS_RETAINED = 1;
constexpr int QOS_STATE = 0;

std::string station_base(const StationDescription& station)
{
    return station.topic_prefix + '/' + topic_id(station.id);
}

std::string sensor_base(const StationDescription& station, int number)
{
    return station_base(station) + "/sensor" + std::to_string(number);
}

// Invalid UTF-8 in a name shows as U+FFFD instead of breaking the document.
std::string json_text(const nlohmann::ordered_json& document)
{
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::ordered_json availability_entry(const std::string& topic)
{
    return {{"topic", topic}, {"payload_available", PAYLOAD_ONLINE}, {"payload_not_available", PAYLOAD_OFFLINE}};
}

// sensor.<station>_<name>, from the name where it leaves something of its
// own and no other sensor's name gives the same; else sensor.<station>_sensor_<N>.
std::string default_entity_id(const StationDescription& station, std::size_t index)
{
    const PublishedSensor& sensor = station.sensors[index];
    std::string name = entity_slug(sensor.name);
    for (std::size_t other = 0; other < station.sensors.size() && !name.empty(); ++other) {
        if (other != index && entity_slug(station.sensors[other].name) == name)
            name.clear();
    }
    if (name.empty())
        name = "sensor_" + std::to_string(sensor.number);
    std::string prefix = entity_slug(station.id);
    if (prefix.empty())
        prefix = "kelvara";
    return "sensor." + prefix + '_' + name;
}

// What every entity of a sensor ends with: when its value expires, where its
// availability comes from, and the station's device.
void add_availability_and_device(nlohmann::ordered_json& config, const StationDescription& station, int number)
{
    const std::string version = station.version;
    config["expire_after"] = station.interval.count() * EXPIRE_AFTER_INTERVALS;
    config["availability"] =
        nlohmann::ordered_json::array({availability_entry(station_status_topic(station)),
                                       availability_entry(sensor_availability_topic(station, number))});
    config["availability_mode"] = "all";
    config["device"] = {{"identifiers", nlohmann::ordered_json::array({"kelvara_" + topic_id(station.id)})},
                        {"name", station.name},
                        {"manufacturer", "Kelvara"},
                        {"model", "DS1621 thermometer station"},
                        {"sw_version", version}};
    config["origin"] = {{"name", "kvmqtt"}, {"sw_version", version}};
}

}  // namespace

std::string station_status_topic(const StationDescription& station)
{
    return station_base(station) + "/status";
}

std::string sensor_state_topic(const StationDescription& station, int number)
{
    return sensor_base(station, number) + "/state";
}

std::string sensor_availability_topic(const StationDescription& station, int number)
{
    return sensor_base(station, number) + "/availability";
}

std::string sensor_unique_id(const StationDescription& station, int number)
{
    return "kelvara_" + topic_id(station.id) + "_sensor" + std::to_string(number);
}

std::string sensor_discovery_topic(const StationDescription& station, int number)
{
    return station.discovery_prefix + "/sensor/" + sensor_unique_id(station, number) + "/config";
}

std::string band_unique_id(const StationDescription& station, int number)
{
    return sensor_unique_id(station, number) + "_band";
}

std::string band_discovery_topic(const StationDescription& station, int number)
{
    return station.discovery_prefix + "/binary_sensor/" + band_unique_id(station, number) + "/config";
}

std::string assistant_status_topic(const StationDescription& station)
{
    return station.discovery_prefix + "/status";
}

MqttMessage station_status_message(const StationDescription& station, bool online)
{
    return {station_status_topic(station), online ? PAYLOAD_ONLINE : PAYLOAD_OFFLINE, true, QOS_RETAINED};
}

MqttMessage sensor_availability_message(const StationDescription& station, int number, bool available)
{
    return {sensor_availability_topic(station, number), available ? PAYLOAD_ONLINE : PAYLOAD_OFFLINE, true,
            QOS_RETAINED};
}

MqttMessage sensor_state_message(const StationDescription& station, const Readings& readings, int number)
{
    SensorBand band;
    for (const PublishedSensor& sensor : station.sensors) {
        if (sensor.number == number)
            band = sensor.band;
    }
    return {sensor_state_topic(station, number), sensor_state_json(readings, number, band), false, QOS_STATE};
}

MqttMessage sensor_discovery_message(const StationDescription& station, std::size_t index)
{
    const PublishedSensor& sensor = station.sensors[index];
    nlohmann::ordered_json config;
    config["name"] = sensor.name;
    config["unique_id"] = sensor_unique_id(station, sensor.number);
    config["default_entity_id"] = default_entity_id(station, index);
    config["state_topic"] = sensor_state_topic(station, sensor.number);
    // A failed reading carries no temperature: the entity shows no value
    // (and is unavailable through its availability topic).
    config["value_template"] = "{{ value_json.celsius if value_json.status == 0 else none }}";
    config["device_class"] = "temperature";
    config["unit_of_measurement"] = "\u00B0C";
    config["state_class"] = "measurement";
    // The chips resolve half a degree.
    config["suggested_display_precision"] = 1;
    add_availability_and_device(config, station, sensor.number);
    return {sensor_discovery_topic(station, sensor.number), json_text(config), true, QOS_RETAINED};
}

MqttMessage band_discovery_message(const StationDescription& station, std::size_t index)
{
    const PublishedSensor& sensor = station.sensors[index];
    if (!sensor.band.given())
        return {band_discovery_topic(station, sensor.number), "", true, QOS_RETAINED};
    nlohmann::ordered_json config;
    config["name"] = sensor.name + " out of band";
    config["unique_id"] = band_unique_id(station, sensor.number);
    // binary_sensor.<station>_<name>_out_of_band, beside the sensor's own id.
    config["default_entity_id"] = "binary_sensor." + default_entity_id(station, index).substr(7) + "_out_of_band";
    // The sensor's own state: "in_band" comes with every good reading of a
    // sensor with a band; a failed reading shows no state, never a made-up one.
    config["state_topic"] = sensor_state_topic(station, sensor.number);
    config["value_template"] =
        "{{ ('OFF' if value_json.in_band else 'ON') if value_json.status == 0 and value_json.in_band is defined "
        "else none }}";
    config["payload_on"] = "ON";
    config["payload_off"] = "OFF";
    config["device_class"] = "problem";
    add_availability_and_device(config, station, sensor.number);
    return {band_discovery_topic(station, sensor.number), json_text(config), true, QOS_RETAINED};
}

MqttMessage band_discovery_removal(const StationDescription& station, int number)
{
    return {band_discovery_topic(station, number), "", true, QOS_RETAINED};
}

MqttMessage sensor_discovery_removal(const StationDescription& station, int number)
{
    return {sensor_discovery_topic(station, number), "", true, QOS_RETAINED};
}

}  // namespace kelvara
