/*
 * Drives StationPublisher through a recording BrokerLink and checks what it publishes, subscribes
 * to and logs. connected() sends the status and, with discovery on, the sensor configs, and
 * subscribes to config topics that should be empty. message_arrived() answers a retained config on
 * those topics with a removal until discovery_check_over() ends the watch. publish_readings()
 * sends a state each time but availability only on a change, and stopping() says offline. take()
 * empties the recorded publishes between steps, while the subscription lists keep growing.
 */
#include "mqtt/station_publisher.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/status_text.h"

namespace kelvara {
namespace {

// Remembers what the publisher handed over, as "topic payload" lines with a
// mark for retained messages.
class RecordingLink : public BrokerLink {
public:
    // Always succeeds. Retained messages are recorded with an R mark and the others with two
    // spaces, so expected lines read as mark, topic, payload.
    bool publish(const MqttMessage& message) override
    {
        sent.push_back((message.retain ? "R " : "  ") + message.topic + ' ' + message.payload);
        return true;
    }
    bool subscribe(const std::string& topic) override
    {
        subscribed.push_back(topic);
        return true;
    }
    bool unsubscribe(const std::string& topic) override
    {
        unsubscribed.push_back(topic);
        return true;
    }
    std::vector<std::string> take()
    {
        // Swapping with an empty vector hands back everything sent so far and leaves sent empty.
        // subscribed and unsubscribed are never cleared.
        std::vector<std::string> taken;
        taken.swap(sent);
        return taken;
    }

    std::vector<std::string> sent;
    std::vector<std::string> subscribed;
    std::vector<std::string> unsubscribed;
};

// The station has sensors 2, 3 and 5. The tests below expect numbers 1 to 8 to be watched, which
// leaves 1, 4, 6, 7 and 8 as numbers not fitted.
StationDescription station_of_three()
{
    StationDescription station;
    station.id = "lab";
    station.name = "Lab";
    station.sensors = {{2, "A"}, {3, "B"}, {5, "C"}};
    station.version = "1.0";
    return station;
}

// Each pair gives a status and the raw word for consecutive sensor numbers from first. With the
// default 2 to 5, the third pair lands on number 4, which the station lacks, and its values do not
// appear in any expected output. The word is narrowed to int16, as for -256 (-1.0).
Readings readings_of(std::initializer_list<std::pair<int, int>> status_and_tenths, int first = 2, int last = 5)
{
    Readings readings = Readings::of_range(first, last);
    int n = first;
    for (const auto& [status, word] : status_and_tenths) {
        readings.status[Readings::slot(n)] = status;
        readings.word[Readings::slot(n)] = static_cast<std::int16_t>(word);
        ++n;
    }
    return readings;
}

bool holds_prefix(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (const std::string& line : lines) {
        // rfind from position 0 matches only at the start, so this tests for a line that begins
        // with prefix.
        if (line.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

// Config and band topics use the default discovery prefix and the station id lab.
std::string config_topic(int n)
{
    return "homeassistant/sensor/kelvara_lab_sensor" + std::to_string(n) + "/config";
}

std::string band_topic(int n)
{
    return "homeassistant/binary_sensor/kelvara_lab_sensor" + std::to_string(n) + "_band/config";
}

TEST(StationPublisher, ConnectingSendsOnlineAndDiscoveryAndWatchesTheNumbersNotFitted)
{
    std::ostringstream log;
    StationPublisher publisher(station_of_three(), true, "127.0.0.1:7323", log);
    RecordingLink link;
    publisher.connected(link);
    const std::vector<std::string> sent = link.take();
    // Nothing goes to the numbers not fitted, nor to the problem entities of
    // sensors without a band, until the broker shows a config there.
    ASSERT_EQ(sent.size(), 1u + 3u);
    // The retained online status goes out ahead of the configs.
    EXPECT_EQ(sent[0], "R kelvara/lab/status online");
    EXPECT_TRUE(holds_prefix(sent, "R " + config_topic(2) + " {"));
    EXPECT_TRUE(holds_prefix(sent, "R " + config_topic(3) + " {"));
    EXPECT_TRUE(holds_prefix(sent, "R " + config_topic(5) + " {"));
    // The assistant status topic comes first. Then, for each number from 1 to 8, come its config
    // topic when it is not fitted and its band topic, since no sensor here has a band.
    EXPECT_EQ(link.subscribed, (std::vector<std::string>{"homeassistant/status", config_topic(1), band_topic(1),
                                                         band_topic(2), band_topic(3), config_topic(4), band_topic(4),
                                                         band_topic(5), config_topic(6), band_topic(6),
                                                         config_topic(7), band_topic(7), config_topic(8),
                                                         band_topic(8)}));
    // A clean connect writes nothing to the log.
    EXPECT_EQ(log.str(), "");
}

// What the broker sends on the watched topics, and what goes out for it.
TEST(StationPublisher, OnlyARetainedConfigOfANumberNotFittedIsEmptied)
{
    struct Case {
        const char* what;
        std::string topic;
        std::string payload;
        bool check_over;
        std::vector<std::string> sent;
    };
    // A non-empty config on a watched topic is answered by an empty retained one. An empty payload
    // (the removal echoing back), a fitted sensor's own config, another station's topic and
    // anything after the check are all left alone.
    const std::vector<Case> cases = {
        {"an old config of number 4", config_topic(4), "{\"name\":\"Old\"}", false, {"R " + config_topic(4) + " "}},
        {"an old config of number 8", config_topic(8), "{}", false, {"R " + config_topic(8) + " "}},
        {"the removal coming back", config_topic(4), "", false, {}},
        {"a fitted number's own config", config_topic(2), "{}", false, {}},
        {"another station's config", "homeassistant/sensor/kelvara_other_sensor4/config", "{}", false, {}},
        {"a config after the check", config_topic(4), "{}", true, {}},
        {"an old problem entity of a sensor without a band", band_topic(2), "{}", false, {"R " + band_topic(2) + " "}},
        {"an old problem entity of number 4", band_topic(4), "{}", false, {"R " + band_topic(4) + " "}},
        {"a problem entity's removal coming back", band_topic(2), "", false, {}},
    };
    for (const Case& c : cases) {
        std::ostringstream log;
        StationPublisher publisher(station_of_three(), true, "k", log);
        RecordingLink link;
        publisher.connected(link);
        // Drop the output of the connect so that only the answer to the arriving message is
        // compared.
        link.take();
        if (c.check_over)
            publisher.discovery_check_over(link);
        publisher.message_arrived(link, c.topic, c.payload);
        EXPECT_EQ(link.take(), c.sent) << c.what;
        // Config topics never raise a session conflict.
        EXPECT_EQ(publisher.take_conflict(), SessionWatch::Other::none) << c.what;
    }
}

TEST(StationPublisher, TheCheckEndsWithTheNumbersNotFittedUnsubscribed)
{
    std::ostringstream log;
    StationPublisher publisher(station_of_three(), true, "k", log);
    RecordingLink link;
    publisher.connected(link);
    publisher.discovery_check_over(link);
    // The second call adds no unsubscribes, since the list holds each topic once. The assistant
    // status topic stays subscribed.
    publisher.discovery_check_over(link);
    EXPECT_EQ(link.unsubscribed,
              (std::vector<std::string>{config_topic(1), band_topic(1), band_topic(2), band_topic(3), config_topic(4),
                                        band_topic(4), band_topic(5), config_topic(6), band_topic(6), config_topic(7),
                                        band_topic(7), config_topic(8), band_topic(8)}));
}

TEST(StationPublisher, AWatchedSessionIsWrittenFirstAndAnotherKvmqttIsReported)
{
    std::ostringstream log;
    // Discovery is off here, so the session topic is the only subscription.
    StationPublisher publisher(station_of_three(), false, "k", log);
    // Calling watch_session before connected() makes connected() write the nonce with the count 1,
    // retained, ahead of the status.
    publisher.watch_session("00112233aabbccdd");
    RecordingLink link;
    publisher.connected(link);
    EXPECT_EQ(link.subscribed, std::vector<std::string>{"kelvara/lab/session"});
    EXPECT_EQ(link.take(),
              (std::vector<std::string>{"R kelvara/lab/session 00112233aabbccdd 1", "R kelvara/lab/status online"}));
    // Its own value coming back is no conflict. A different nonce while connected is reported as
    // alongside, and take_conflict() clears it, so the next call gives none.
    publisher.message_arrived(link, "kelvara/lab/session", "00112233aabbccdd 1");
    EXPECT_EQ(publisher.take_conflict(), SessionWatch::Other::none);
    publisher.message_arrived(link, "kelvara/lab/session", "ffffffffffffffff 3");
    EXPECT_EQ(publisher.take_conflict(), SessionWatch::Other::alongside);
    EXPECT_EQ(publisher.take_conflict(), SessionWatch::Other::none);
}

TEST(StationPublisher, WithoutDiscoveryOnlyTheStatusGoesOut)
{
    std::ostringstream log;
    StationPublisher publisher(station_of_three(), false, "k", log);
    RecordingLink link;
    publisher.connected(link);
    // Without discovery, even the assistant coming online gets no reply.
    publisher.message_arrived(link, "homeassistant/status", "online");
    EXPECT_EQ(link.take(), std::vector<std::string>{"R kelvara/lab/status online"});
    EXPECT_TRUE(link.subscribed.empty());
}

TEST(StationPublisher, AssistantOnlineGetsTheDiscoveryAgainAndNothingElseDoes)
{
    std::ostringstream log;
    StationPublisher publisher(station_of_three(), true, "k", log);
    RecordingLink link;
    publisher.connected(link);
    link.take();
    // An offline assistant and an online on an unrelated topic send nothing.
    publisher.message_arrived(link, "homeassistant/status", "offline");
    publisher.message_arrived(link, "other/status", "online");
    EXPECT_TRUE(link.take().empty());
    publisher.message_arrived(link, "homeassistant/status", "online");
    const std::vector<std::string> sent = link.take();
    // The three configs go out again and the status does not. The prefix check relies on name
    // being the first key of each payload.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(holds_prefix(sent, "R homeassistant/sensor/kelvara_lab_sensor5/config {\"name\":\"C\""));
}

// A sensor with a band gets its problem entity, and its state says whether
// the reading is within the band, which that entity reads.
TEST(StationPublisher, ASensorWithABandGetsItsProblemEntityAndInBandState)
{
    std::ostringstream log;
    StationDescription station = station_of_three();
    // Index 1 is sensor 3, B, with a band from 5.0 to 30.0.
    station.sensors[1].band = SensorBand{5.0, 30.0};
    StationPublisher publisher(station, true, "k", log);
    RecordingLink link;
    publisher.connected(link);
    const std::vector<std::string> sent = link.take();
    EXPECT_TRUE(holds_prefix(sent, "R homeassistant/binary_sensor/kelvara_lab_sensor3_band/config {\"name\":\"B out "
                                   "of band\""));
    // Sensor 2 has no band, so no band config goes out for it at connect.
    EXPECT_FALSE(holds_prefix(sent, "R homeassistant/binary_sensor/kelvara_lab_sensor2_band/config"));
    // 0x1400 is 20 * 256, so sensor 2 reads 20.0. 0x0380 is 3 * 256 + 128, so sensor 3 reads 3.5,
    // below 5.0, and in_band is false. The zero pair falls on number 4, and -13 fails sensor 5.
    publisher.publish_readings(link, readings_of({{0, 0x1400}, {0, 0x0380}, {0, 0}, {-13, 0}}));
    const std::vector<std::string> states = link.take();
    EXPECT_TRUE(holds_prefix(states, "  kelvara/lab/sensor3/state {\"status\":0,\"celsius\":3.5,\"low\":5.0,"
                                     "\"high\":30.0,\"in_band\":false}"));
    EXPECT_TRUE(holds_prefix(states, "  kelvara/lab/sensor2/state {\"status\":0,\"celsius\":20.0}"));
}

TEST(StationPublisher, AvailabilityGoesOutWhenItChangesAndStateEveryTime)
{
    std::ostringstream log;
    StationPublisher publisher(station_of_three(), true, "127.0.0.1:7323", log);
    RecordingLink link;
    publisher.connected(link);
    link.take();

    // 5504 is 21 * 256 + 128, giving 21.5, and -256 gives -1.0; sensor 3 fails with -13. Every
    // sensor's availability is new here, so each goes out retained just before its unretained
    // state.
    publisher.publish_readings(link, readings_of({{0, 5504}, {-13, 0}, {0, 0}, {0, -256}}));
    EXPECT_EQ(link.take(), (std::vector<std::string>{
                               "R kelvara/lab/sensor2/availability online",
                               "  kelvara/lab/sensor2/state {\"status\":0,\"celsius\":21.5}",
                               "R kelvara/lab/sensor3/availability offline",
                               "  kelvara/lab/sensor3/state {\"status\":-13,\"error\":\"address not acknowledged\"}",
                               "R kelvara/lab/sensor5/availability online",
                               "  kelvara/lab/sensor5/state {\"status\":0,\"celsius\":-1.0}",
                           }));
    // Only the failing sensor is logged, with its status text and code.
    EXPECT_EQ(log.str(), "kvmqtt: sensor 3 fails: address not acknowledged (-13)\n");

    // The same again: states only, and no new log line.
    publisher.publish_readings(link, readings_of({{0, 5504}, {-13, 0}, {0, 0}, {0, -256}}));
    // Three states and no availability go out, since nothing changed.
    EXPECT_EQ(link.take().size(), 3u);
    EXPECT_EQ(log.str(), "kvmqtt: sensor 3 fails: address not acknowledged (-13)\n");

    // Sensor 3 back, sensor 5 gone.
    publisher.publish_readings(link, readings_of({{0, 5504}, {0, 4864}, {0, 0}, {-12, 0}}));
    EXPECT_EQ(link.take(), (std::vector<std::string>{
                               "  kelvara/lab/sensor2/state {\"status\":0,\"celsius\":21.5}",
                               "R kelvara/lab/sensor3/availability online",
                               "  kelvara/lab/sensor3/state {\"status\":0,\"celsius\":19.0}",
                               "R kelvara/lab/sensor5/availability offline",
                               "  kelvara/lab/sensor5/state {\"status\":-12,\"error\":\"no acknowledge\"}",
                           }));
    EXPECT_EQ(log.str(), "kvmqtt: sensor 3 fails: address not acknowledged (-13)\n"
                         "kvmqtt: sensor 3 reads again\n"
                         "kvmqtt: sensor 5 fails: no acknowledge (-12)\n");
}

TEST(StationPublisher, SilentKvserverMakesEverySensorUnavailableWithOneLogLinePerChange)
{
    std::ostringstream log;
    StationPublisher publisher(station_of_three(), true, "127.0.0.1:7323", log);
    RecordingLink link;
    publisher.connected(link);
    publisher.publish_readings(link, readings_of({{0, 5504}, {0, 4864}, {0, 0}, {0, 256}}));
    link.take();

    // Every slot from 2 to 5 fails with STATUS_NO_ANSWER for three rounds. Each sensor's offline
    // goes out, and the log gets one line naming the kvserver address from the constructor instead
    // of a line per sensor.
    const Readings silent = failed_readings(2, 5, STATUS_NO_ANSWER);
    for (int round = 0; round < 3; ++round)
        publisher.publish_readings(link, silent);
    const std::vector<std::string> sent = link.take();
    for (const int n : {2, 3, 5})
        EXPECT_TRUE(holds_prefix(sent, "R kelvara/lab/sensor" + std::to_string(n) + "/availability offline")) << n;
    // Sensor 2's online went out before the take() above, so only its offline is expected now.
    EXPECT_FALSE(holds_prefix(sent, "R kelvara/lab/sensor2/availability online"));
    EXPECT_TRUE(
        holds_prefix(sent, "  kelvara/lab/sensor2/state {\"status\":-30,\"error\":\"no answer from kvserver\"}"));
    EXPECT_EQ(log.str(), "kvmqtt: kvserver 127.0.0.1:7323 does not answer: every sensor unavailable\n");

    // On the first good reading every sensor comes back online. The log gets a single
    // answers-again line and no reads-again line per sensor.
    publisher.publish_readings(link, readings_of({{0, 5504}, {0, 4864}, {0, 0}, {0, 256}}));
    EXPECT_TRUE(holds_prefix(link.take(), "R kelvara/lab/sensor5/availability online"));
    EXPECT_EQ(log.str(), "kvmqtt: kvserver 127.0.0.1:7323 does not answer: every sensor unavailable\n"
                         "kvmqtt: kvserver 127.0.0.1:7323 answers again\n");
}

TEST(StationPublisher, AReconnectSendsEveryAvailabilityAgain)
{
    std::ostringstream log;
    StationPublisher publisher(station_of_three(), false, "k", log);
    RecordingLink link;
    publisher.connected(link);
    publisher.publish_readings(link, readings_of({{0, 5504}, {0, 4864}, {0, 0}, {0, 256}}));
    // The second connected() forgets the availability already sent. The next readings therefore
    // send all three availabilities again plus three states, six lines in all.
    publisher.connected(link);
    // This drops the reconnect's status along with the first readings.
    link.take();
    publisher.publish_readings(link, readings_of({{0, 5504}, {0, 4864}, {0, 0}, {0, 256}}));
    EXPECT_EQ(link.take().size(), 6u);
}

TEST(StationPublisher, CleanStopSaysOffline)
{
    std::ostringstream log;
    StationPublisher publisher(station_of_three(), true, "k", log);
    RecordingLink link;
    // stopping() needs no connected() before it and sends only the retained offline status.
    publisher.stopping(link);
    EXPECT_EQ(link.take(), std::vector<std::string>{"R kelvara/lab/status offline"});
}

}  // namespace
}  // namespace kelvara
