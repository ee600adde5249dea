#pragma once
// What kvmqtt publishes, as topics and payloads: the station's availability,
// one state and one availability topic per fitted sensor, and the Home
// Assistant discovery config of each sensor. Pure builders; the publisher
// decides when each goes out.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/readings.h"
#include "formats/sensor_band.h"

namespace kelvara {

struct MqttMessage {
    std::string topic;
    std::string payload;
    bool retain = false;
    int qos = 0;
};

struct PublishedSensor {
    int number = 1;     // 1 to 8
    std::string name;   // as configured, "Sensor N" when the file gives none
    SensorBand band{};  // its low and high as configured; none: no problem entity
};

// Who publishes and what: the station's settings as kvmqtt uses them.
struct StationDescription {
    std::string id;    // the station id as configured
    std::string name;  // its display name
    std::string topic_prefix = "kelvara";
    std::string discovery_prefix = "homeassistant";
    std::vector<PublishedSensor> sensors;  // the fitted ones, in order
    std::chrono::seconds interval{60};
    std::string version;
};

inline constexpr const char* PAYLOAD_ONLINE = "online";
inline constexpr const char* PAYLOAD_OFFLINE = "offline";
// Home Assistant counts a sensor's value as gone after this many intervals
// without one.
inline constexpr int EXPIRE_AFTER_INTERVALS = 3;

// <topic prefix>/<station id>/status: "online" and "offline", retained; the
// broker's last will.
std::string station_status_topic(const StationDescription& station);
// <topic prefix>/<station id>/sensor<N>/state and .../availability.
std::string sensor_state_topic(const StationDescription& station, int number);
std::string sensor_availability_topic(const StationDescription& station, int number);
// kelvara_<station id>_sensor<N>: the entity's id in Home Assistant.
std::string sensor_unique_id(const StationDescription& station, int number);
// <discovery prefix>/sensor/<unique id>/config.
std::string sensor_discovery_topic(const StationDescription& station, int number);
// kelvara_<station id>_sensor<N>_band: the entity that says the sensor is
// out of its band, and <discovery prefix>/binary_sensor/<that id>/config.
std::string band_unique_id(const StationDescription& station, int number);
std::string band_discovery_topic(const StationDescription& station, int number);
// <discovery prefix>/status, where Home Assistant says it (re)started.
std::string assistant_status_topic(const StationDescription& station);

MqttMessage station_status_message(const StationDescription& station, bool online);
MqttMessage sensor_availability_message(const StationDescription& station, int number, bool available);
// Sensor number's state, as formats/readings_json renders it (sensor_state_json),
// with the sensor's band (its bounds and "in_band") when it has one.
MqttMessage sensor_state_message(const StationDescription& station, const Readings& readings, int number);
// The retained discovery config of station.sensors[index].
MqttMessage sensor_discovery_message(const StationDescription& station, std::size_t index);
// The retained discovery config of station.sensors[index]'s problem entity,
// a binary_sensor of device class problem that reads the sensor's state:
// ON while the reading is out of its band, OFF within it, unknown for a
// failed reading and unavailable as the temperature entity is. A sensor
// without a band gets an empty config instead, so that Home Assistant drops
// an entity an earlier band left.
MqttMessage band_discovery_message(const StationDescription& station, std::size_t index);
// An empty retained config: Home Assistant removes the entity of a sensor
// number the station no longer lists.
MqttMessage sensor_discovery_removal(const StationDescription& station, int number);
// The empty retained config that removes sensor number's problem entity.
MqttMessage band_discovery_removal(const StationDescription& station, int number);

}  // namespace kelvara
