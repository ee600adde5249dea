/*
 * Checks the message builders for one station. They cover topic names built from the topic and
 * discovery prefixes, the station id and a sensor number. They also cover retained status and
 * availability messages, the JSON state of a reading, and the retained discovery configs of a
 * sensor and of its band. The discovery and band builders take an index into station.sensors,
 * while the state, availability and removal builders take a sensor number, so index 1 of
 * greenhouse() is sensor 4. Payloads are compared as parsed JSON, and hostile names must still
 * give valid JSON and topics of plain characters.
 */
#include "mqtt/station_messages.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelvara {
namespace {

// Sensor numbers 1 and 4 sit at indexes 0 and 1. The version shows up as sw_version of both device
// and origin in the discovery configs.
StationDescription greenhouse()
{
    StationDescription station;
    station.id = "gh-1";
    station.name = "Greenhouse";
    station.sensors = {{1, "Bench"}, {4, "Roof vent"}};
    station.interval = std::chrono::seconds(60);
    station.version = "9.8";
    return station;
}

TEST(StationMessages, TopicsFollowPrefixStationAndSensorNumber)
{
    StationDescription station = greenhouse();
    // Both prefixes are overridden here. The other tests expect the defaults, kelvara and
    // homeassistant, in their topics.
    station.topic_prefix = "site/kelvara";
    station.discovery_prefix = "ha";
    EXPECT_EQ(station_status_topic(station), "site/kelvara/gh-1/status");
    EXPECT_EQ(sensor_state_topic(station, 4), "site/kelvara/gh-1/sensor4/state");
    EXPECT_EQ(sensor_availability_topic(station, 4), "site/kelvara/gh-1/sensor4/availability");
    // The unique id keeps the bare kelvara prefix although topic_prefix is site/kelvara, so it
    // does not follow the topic prefix.
    EXPECT_EQ(sensor_unique_id(station, 4), "kelvara_gh-1_sensor4");
    EXPECT_EQ(sensor_discovery_topic(station, 4), "ha/sensor/kelvara_gh-1_sensor4/config");
    // The assistant's own status topic hangs off the discovery prefix alone, with no station id.
    EXPECT_EQ(assistant_status_topic(station), "ha/status");
}

TEST(StationMessages, StatusAndAvailabilityAreRetained)
{
    const StationDescription station = greenhouse();
    // True maps to online and false to offline, and both messages are retained, so a later
    // subscriber gets the last value from the broker.
    const MqttMessage online = station_status_message(station, true);
    EXPECT_EQ(online.topic, "kelvara/gh-1/status");
    EXPECT_EQ(online.payload, "online");
    EXPECT_TRUE(online.retain);
    EXPECT_EQ(station_status_message(station, false).payload, "offline");
    // Availability takes a sensor number, here 1, not an index.
    const MqttMessage sensor = sensor_availability_message(station, 1, false);
    EXPECT_EQ(sensor.topic, "kelvara/gh-1/sensor1/availability");
    EXPECT_EQ(sensor.payload, "offline");
    EXPECT_TRUE(sensor.retain);
}

TEST(StationMessages, StateCarriesTheTemperatureOnlyWhenTheReadingWorked)
{
    const StationDescription station = greenhouse();
    struct Case {
        int status;
        std::int16_t word;
        const char* payload;
    };
    // The word is the raw reading, with whole degrees in the high byte and 128 in the low byte for
    // a half: 21 * 256 + 128 gives 21.5 and -128 gives -0.5. A non-zero status drops celsius for
    // an error text, even when the word (5376 here) holds a value.
    const Case cases[] = {
        {0, 21 * 256 + 128, R"({"status":0,"celsius":21.5})"},
        {0, -128, R"({"status":0,"celsius":-0.5})"},
        {0, 0, R"({"status":0,"celsius":0.0})"},
        {-13, 5376, R"({"status":-13,"error":"address not acknowledged"})"},
        {-30, 0, R"({"status":-30,"error":"no answer from kvserver"})"},
    };
    for (const Case& c : cases) {
        // The readings cover sensor 4 alone. slot() maps a sensor number to its place in the
        // status and word arrays.
        Readings readings = Readings::of_range(4, 4);
        readings.word[Readings::slot(4)] = c.word;
        readings.status[Readings::slot(4)] = c.status;
        const MqttMessage state = sensor_state_message(station, readings, 4);
        EXPECT_EQ(state.topic, "kelvara/gh-1/sensor4/state");
        EXPECT_EQ(state.payload, c.payload);
        // State is not retained, unlike status and availability.
        EXPECT_FALSE(state.retain);
    }
    // A sensor the readings do not cover has no value to give.
    EXPECT_EQ(sensor_state_message(station, Readings::of_range(1, 3), 4).payload,
              R"({"status":-30,"error":"no answer from kvserver"})");
}

TEST(StationMessages, DiscoveryConfigHasEveryKeyHomeAssistantNeeds)
{
    const StationDescription station = greenhouse();
    // Index 1 is sensor 4, Roof vent, as the name and unique id below show.
    const MqttMessage config = sensor_discovery_message(station, 1);
    EXPECT_EQ(config.topic, "homeassistant/sensor/kelvara_gh-1_sensor4/config");
    EXPECT_TRUE(config.retain);
    // Comparing parsed JSON ignores key order and spacing, and the raw payload is printed when
    // they differ.
    const auto json = nlohmann::json::parse(config.payload);
    const auto expected = nlohmann::json::parse(R"({
        "name": "Roof vent",
        "unique_id": "kelvara_gh-1_sensor4",
        "default_entity_id": "sensor.gh_1_roof_vent",
        "state_topic": "kelvara/gh-1/sensor4/state",
        "value_template": "{{ value_json.celsius if value_json.status == 0 else none }}",
        "device_class": "temperature",
        "unit_of_measurement": "\u00b0C",
        "state_class": "measurement",
        "suggested_display_precision": 1,
        "expire_after": 180,
        "availability": [
            {"topic": "kelvara/gh-1/status", "payload_available": "online", "payload_not_available": "offline"},
            {"topic": "kelvara/gh-1/sensor4/availability", "payload_available": "online",
             "payload_not_available": "offline"}
        ],
        "availability_mode": "all",
        "device": {"identifiers": ["kelvara_gh-1"], "name": "Greenhouse", "manufacturer": "Kelvara",
                   "model": "DS1621 thermometer station", "sw_version": "9.8"},
        "origin": {"name": "kvmqtt", "sw_version": "9.8"}
    })");
    EXPECT_EQ(json, expected) << config.payload;
    // The degree sign travels as UTF-8, not as an escape.
    EXPECT_NE(config.payload.find("\"\xC2\xB0"
                                  "C\""),
              std::string::npos);
}

// The problem entity of a sensor with a band: a binary_sensor that reads the
// sensor's own state and is available exactly when the temperature is.
TEST(StationMessages, ASensorsBandIsAProblemBinarySensor)
{
    StationDescription station = greenhouse();
    // Index 1, sensor 4, gets a low bound of 5.0 and no high bound.
    station.sensors[1].band = SensorBand{5.0, std::nullopt};
    const MqttMessage config = band_discovery_message(station, 1);
    EXPECT_EQ(config.topic, "homeassistant/binary_sensor/kelvara_gh-1_sensor4_band/config");
    EXPECT_TRUE(config.retain);
    const auto expected = nlohmann::json::parse(R"({
        "name": "Roof vent out of band",
        "unique_id": "kelvara_gh-1_sensor4_band",
        "default_entity_id": "binary_sensor.gh_1_roof_vent_out_of_band",
        "state_topic": "kelvara/gh-1/sensor4/state",
        "value_template": "{{ ('OFF' if value_json.in_band else 'ON') if value_json.status == 0 and value_json.in_band is defined else none }}",
        "payload_on": "ON",
        "payload_off": "OFF",
        "device_class": "problem",
        "expire_after": 180,
        "availability": [
            {"topic": "kelvara/gh-1/status", "payload_available": "online", "payload_not_available": "offline"},
            {"topic": "kelvara/gh-1/sensor4/availability", "payload_available": "online",
             "payload_not_available": "offline"}
        ],
        "availability_mode": "all",
        "device": {"identifiers": ["kelvara_gh-1"], "name": "Greenhouse", "manufacturer": "Kelvara",
                   "model": "DS1621 thermometer station", "sw_version": "9.8"},
        "origin": {"name": "kvmqtt", "sw_version": "9.8"}
    })");
    EXPECT_EQ(nlohmann::json::parse(config.payload), expected) << config.payload;
    // Without a band, an empty config: Home Assistant drops an earlier entity.
    const MqttMessage none = band_discovery_message(station, 0);
    // Index 0 is sensor 1, which has no band, so its band topic gets an empty retained payload.
    EXPECT_EQ(none.topic, "homeassistant/binary_sensor/kelvara_gh-1_sensor1_band/config");
    EXPECT_EQ(none.payload, "");
    EXPECT_TRUE(none.retain);
    // The state it reads carries the band.
    Readings readings = Readings::of_range(1, 4);
    // 4 * 256 reads as 4.0, which is below the low bound 5.0, so in_band is false. No high key
    // appears because the band has none.
    readings.word[Readings::slot(4)] = 4 * 256;
    EXPECT_EQ(sensor_state_message(station, readings, 4).payload,
              R"({"status":0,"celsius":4.0,"low":5.0,"in_band":false})");
    // Sensor 1's untouched slot reads as status 0 and 0.0. With no band, its state carries no low
    // or in_band key.
    EXPECT_EQ(sensor_state_message(station, readings, 1).payload, R"({"status":0,"celsius":0.0})");
}

TEST(StationMessages, HostileNamesStayValidJsonAndTopicsStayPlain)
{
    StationDescription station;
    // The id holds a slash, the two topic wildcards and a newline. The names hold quotes, a
    // backslash, markup, a newline and bytes that are not valid UTF-8.
    station.id = "a/b+#\n";
    station.name = "St\"ation\\ <&>\n\xFF";
    station.sensors = {{2, "x\"y\\z\n<&> Gew\xC3\xA4"
                           "chshaus"},
                       {3, "\xFF\xFE"},
                       {5, "x y z"}};
    for (std::size_t index = 0; index < station.sensors.size(); ++index) {
        const MqttMessage config = sensor_discovery_message(station, index);
        // Cut off the fixed prefix. The slash stays allowed because the rest of the topic ends in
        // /config.
        const std::string id_part = config.topic.substr(std::string("homeassistant/sensor/").size());
        EXPECT_EQ(id_part.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-/"),
                  std::string::npos)
            << config.topic;
        nlohmann::json json;
        ASSERT_NO_THROW(json = nlohmann::json::parse(config.payload)) << config.payload;
        EXPECT_EQ(json["unique_id"].get<std::string>().find_first_not_of(
                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"),
                  std::string::npos);
        // Each of / + # and the newline in a/b+#\n becomes an underscore, which gives a_b___ in
        // the state topic.
        EXPECT_EQ(json["state_topic"],
                  "kelvara/a_b___/sensor" + std::to_string(station.sensors[index].number) + "/state");
    }
    const auto first = nlohmann::json::parse(sensor_discovery_message(station, 0).payload);
    EXPECT_EQ(first["name"], "x\"y\\z\n<&> Gew\xC3\xA4"
                             "chshaus");
    // The escaped characters come back intact after parsing, and the invalid byte \xFF comes back
    // as the UTF-8 replacement character EF BF BD.
    EXPECT_EQ(first["device"]["name"], "St\"ation\\ <&>\n\xEF\xBF\xBD");
    // The entity id is lowercased, folds ä to a and squeezes each run of other characters to one
    // underscore, so a_b___ loses its trailing underscores.
    EXPECT_EQ(first["default_entity_id"], "sensor.a_b_x_y_z_gewachshaus");
    // A name with no letter of its own, and one that gives the same id as
    // another sensor's, fall back to the number.
    EXPECT_EQ(nlohmann::json::parse(sensor_discovery_message(station, 1).payload)["default_entity_id"],
              "sensor.a_b_sensor_3");
}

TEST(StationMessages, TwoNamesWithTheSameSlugFallBackToTheirNumbers)
{
    StationDescription station = greenhouse();
    station.sensors = {{1, "Rack inlet"}, {2, "rack-inlet"}};
    // Rack inlet and rack-inlet both slug to rack_inlet. Each of them then falls back to sensor_
    // and its number, not just the second one.
    EXPECT_EQ(nlohmann::json::parse(sensor_discovery_message(station, 0).payload)["default_entity_id"],
              "sensor.gh_1_sensor_1");
    EXPECT_EQ(nlohmann::json::parse(sensor_discovery_message(station, 1).payload)["default_entity_id"],
              "sensor.gh_1_sensor_2");
}

TEST(StationMessages, RemovalIsAnEmptyRetainedConfig)
{
    // Removal takes a sensor number, 7, that the station does not have. It yields that number's
    // config topic with an empty retained payload.
    const MqttMessage removal = sensor_discovery_removal(greenhouse(), 7);
    EXPECT_EQ(removal.topic, "homeassistant/sensor/kelvara_gh-1_sensor7/config");
    EXPECT_EQ(removal.payload, "");
    EXPECT_TRUE(removal.retain);
}

}  // namespace
}  // namespace kelvara
