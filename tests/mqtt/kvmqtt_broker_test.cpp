// kvmqtt against a real mosquitto and a kvserver of the build on a simulated
// bus: what a subscriber (Home Assistant, say) receives.

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mqtt/mosquitto_link.h"
#include "tests/mqtt/dropping_broker.h"
#include "tests/mqtt/mosquitto_broker.h"
#include "tests/mqtt/test_subscriber.h"
#include "tests/support/kvserver_process.h"
#include "tests/support/program_process.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_env.h"

namespace kelvara::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The simulated bus: sensors 1, 2 and 4 answer, 3 is missing.
constexpr const char* BUS = "sim:21.5,19,-,23.5";
// Sensor 1's name has quotes, a backslash, a line feed, markup and a
// non-ASCII letter: every payload must stay valid JSON.
constexpr const char* HOSTILE_NAME = "Bench \\\"A\\\" \\\\ \\n<&> Gew\\u00e4chshaus";
// HOSTILE_NAME with its TOML escapes resolved, as a JSON parser should return it. The literal is
// split because a hex escape would otherwise take the following c as one more hex digit.
constexpr const char* HOSTILE_NAME_DECODED = "Bench \"A\" \\ \n<&> Gew\xC3\xA4"
                                             "chshaus";

// Bounds a loaded machine meets: a publish cycle is two seconds.
constexpr seconds ARRIVES{10};

// Gives each test its own folder and starts mosquitto and kvserver only when a test asks for them.
// The kvmqtt process a test holds is a local, so it goes away before kvserver_ and then broker_
// are destroyed.
class KvmqttBroker : public ::testing::Test {
protected:
    // A skip in SetUp skips the test body too.
    void SetUp() override
    {
        if (mosquitto_program().empty())
            GTEST_SKIP() << "mosquitto is not installed";
        // Named after the test, so the files of different tests never collide.
        folder_ = temp_dir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(folder_);
    }

    void start_broker(MosquittoBroker::Access access = MosquittoBroker::Access::anonymous)
    {
        // An ASSERT inside a void helper only leaves the helper, so the tests wrap these calls in
        // ASSERT_NO_FATAL_FAILURE.
        broker_ = std::make_unique<MosquittoBroker>(folder_, access);
        ASSERT_TRUE(broker_->ready()) << broker_->problem();
    }

    void start_kvserver()
    {
        kvserver_ = std::make_unique<KvserverProcess>(BUS);
        ASSERT_TRUE(kvserver_->started());
    }

    // The configuration kvmqtt reads; mqtt_extra goes into its [mqtt] section.
    std::string write_config(const std::string& mqtt_extra = "", int kvserver_port = 0)
    {
        const std::string path = folder_ + "/kelvara.toml";
        // broker_ must already be started, and kvserver_ too unless kvserver_port is given. Sensor
        // 3 is configured although the bus leaves it missing. mqtt_extra comes last, after the
        // kvserver line, so its keys fall inside [mqtt] unless it opens a table of its own.
        std::ofstream(path) << "[station]\nname = \"Green house\"\nid = \"gh\"\n\n"
                            << "[[sensor]]\nnumber = 1\nname = \"" << HOSTILE_NAME << "\"\n\n"
                            << "[[sensor]]\nnumber = 2\nname = \"Roof\"\n\n"
                            << "[[sensor]]\nnumber = 3\nname = \"Door\"\n\n"
                            << "[[sensor]]\nnumber = 4\nname = \"Vent\"\n\n"
                            << "[mqtt]\nhost = \"127.0.0.1\"\nport = " << broker_->port() << "\ninterval = 2\n"
                            << "kvserver = \"127.0.0.1:" << (kvserver_port > 0 ? kvserver_port : kvserver_->port())
                            << "\"\n"
                            << mqtt_extra;
        return path;
    }

    std::unique_ptr<ProgramProcess> start_kvmqtt(const std::string& config)
    {
        ChildCommand command;
        // The built kvmqtt, run with this process's environment; each call starts a new process.
        command.argv = {program("kvmqtt"), "-config", config};
        command.env = current_environment();
        return std::make_unique<ProgramProcess>(command);
    }

    std::string folder_;
    std::unique_ptr<MosquittoBroker> broker_;
    std::unique_ptr<KvserverProcess> kvserver_;
};

bool is_config_of(const Received& m, int n)
{
    // An empty payload is skipped because in MQTT it clears a retained message rather than
    // carrying a config.
    return m.topic == "homeassistant/sensor/kelvara_gh_sensor" + std::to_string(n) + "/config" && !m.payload.empty();
}

TEST_F(KvmqttBroker, DiscoveryConfigsAreRetainedValidAndOnePerFittedSensor)
{
    ASSERT_NO_FATAL_FAILURE(start_broker());
    ASSERT_NO_FATAL_FAILURE(start_kvserver());
    auto kvmqtt = start_kvmqtt(write_config());
    {
        TestSubscriber live(broker_->port());
        // Waiting for sensor 4 to come online gives kvmqtt time to publish. This subscriber
        // disconnects at the end of the block, so the next one sees only what the broker retained.
        ASSERT_TRUE(live.wait_for("kelvara/gh/sensor4/availability", "online", ARRIVES)) << kvmqtt->errors();
    }
    // A subscriber that comes later gets the retained configs from the broker.
    TestSubscriber late(broker_->port());
    ASSERT_TRUE(late.wait_for([](const Received& m) { return is_config_of(m, 4); }, ARRIVES));
    const std::string names[] = {HOSTILE_NAME_DECODED, "Roof", "Door", "Vent"};
    int configs = 0;
    // Only discovery topics are checked, though state and availability messages arrive as well.
    for (const Received& m : late.received()) {
        if (m.topic.rfind("homeassistant/", 0) != 0)
            continue;
        ++configs;
        EXPECT_TRUE(m.retained) << m.topic;
        // Strips the 21 characters of homeassistant/sensor/ and the 7 of /config, leaving the
        // object id, which may use only the characters listed.
        const std::string id = m.topic.substr(21, m.topic.size() - 21 - 7);
        EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"),
                  std::string::npos)
            << m.topic;
        nlohmann::json config;
        ASSERT_NO_THROW(config = nlohmann::json::parse(m.payload)) << m.payload;
        // In a topic ending in /config, the sensor's digit is 8 characters from the end. Any other
        // ending gives 0, which fails the next assertion. Only one-digit sensor numbers are read
        // this way.
        const int n = m.topic.back() == 'g' ? m.topic[m.topic.size() - 8] - '0' : 0;
        ASSERT_GE(n, 1);
        ASSERT_LE(n, 4) << "a config for a sensor that is not fitted: " << m.topic;
        EXPECT_EQ(config["name"], names[n - 1]);
        EXPECT_EQ(config["unique_id"], "kelvara_gh_sensor" + std::to_string(n));
        EXPECT_EQ(config["state_topic"], "kelvara/gh/sensor" + std::to_string(n) + "/state");
        EXPECT_EQ(config["device_class"], "temperature");
        // Split for the same reason as HOSTILE_NAME_DECODED: C is a hex digit.
        EXPECT_EQ(config["unit_of_measurement"], "\xC2\xB0"
                                                 "C");
        EXPECT_EQ(config["state_class"], "measurement");
        EXPECT_EQ(config["expire_after"], 6);
        EXPECT_EQ(config["availability_mode"], "all");
        EXPECT_EQ(config["availability"][0]["topic"], "kelvara/gh/status");
        EXPECT_EQ(config["availability"][1]["topic"], "kelvara/gh/sensor" + std::to_string(n) + "/availability");
        EXPECT_EQ(config["device"]["identifiers"][0], "kelvara_gh");
        EXPECT_EQ(config["device"]["name"], "Green house");
        EXPECT_EQ(config["origin"]["name"], "kvmqtt");
        EXPECT_TRUE(config.contains("default_entity_id"));
        EXPECT_TRUE(config.contains("value_template"));
        EXPECT_TRUE(config.contains("suggested_display_precision"));
    }
    // Four configs, one per configured sensor, including the missing sensor 3.
    EXPECT_EQ(configs, 4);
}

TEST_F(KvmqttBroker, StatesCarryTheSimulatedTemperaturesAndAFailingSensorIsUnavailable)
{
    ASSERT_NO_FATAL_FAILURE(start_broker());
    ASSERT_NO_FATAL_FAILURE(start_kvserver());
    // The subscriber is up before kvmqtt starts, so it also sees the non-retained states of the
    // first cycle.
    TestSubscriber subscriber(broker_->port());
    auto kvmqtt = start_kvmqtt(write_config());
    EXPECT_TRUE(subscriber.wait_for("kelvara/gh/status", "online", ARRIVES)) << kvmqtt->errors();
    EXPECT_TRUE(subscriber.wait_for("kelvara/gh/sensor1/state", R"({"status":0,"celsius":21.5})", ARRIVES))
        << kvmqtt->errors();
    // Nineteen is published with one decimal, as 19.0.
    EXPECT_TRUE(subscriber.wait_for("kelvara/gh/sensor2/state", R"({"status":0,"celsius":19.0})", ARRIVES));
    EXPECT_TRUE(subscriber.wait_for("kelvara/gh/sensor4/state", R"({"status":0,"celsius":23.5})", ARRIVES));
    // Sensor 3, the - in BUS, publishes status -13 with an error text and no celsius.
    EXPECT_TRUE(subscriber.wait_for("kelvara/gh/sensor3/state", R"({"status":-13,"error":"address not acknowledged"})",
                                    ARRIVES));
    EXPECT_TRUE(subscriber.wait_for("kelvara/gh/sensor3/availability", "offline", ARRIVES));
    for (const int n : {1, 2, 4})
        EXPECT_TRUE(subscriber.wait_for("kelvara/gh/sensor" + std::to_string(n) + "/availability", "online", ARRIVES));
    // The failing sensor never shows a temperature, nor comes online.
    for (const Received& m : subscriber.received()) {
        EXPECT_FALSE(m.topic == "kelvara/gh/sensor3/availability" && m.payload == "online");
        EXPECT_FALSE(m.topic == "kelvara/gh/sensor3/state" && m.payload.find("celsius") != std::string::npos);
    }
}

// kvserver adds the offsets of its own configuration; kvmqtt publishes what
// kvserver answers, so the calibrated figures reach the broker and none twice.
TEST_F(KvmqttBroker, StatesCarryTheOffsetsKvserverApplies)
{
    ASSERT_NO_FATAL_FAILURE(start_broker());
    const std::string server_config = folder_ + "/kvserver.toml";
    // Sensor 1 is 21.5 plus 1.5, giving 23.0, and sensor 2 is 19 minus 0.5, giving 18.5. An offset
    // applied twice would show 24.5 and 18.0.
    std::ofstream(server_config) << "[[sensor]]\nnumber = 1\noffset = 1.5\n\n"
                                 << "[[sensor]]\nnumber = 2\noffset = -0.5\n";
    kvserver_ = std::make_unique<KvserverProcess>(BUS, std::vector<std::string>{"-config", server_config});
    ASSERT_TRUE(kvserver_->started()) << kvserver_->errors();
    TestSubscriber subscriber(broker_->port());
    auto kvmqtt = start_kvmqtt(write_config());
    EXPECT_TRUE(subscriber.wait_for("kelvara/gh/sensor1/state", R"({"status":0,"celsius":23.0})", ARRIVES))
        << kvmqtt->errors();
    EXPECT_TRUE(subscriber.wait_for("kelvara/gh/sensor2/state", R"({"status":0,"celsius":18.5})", ARRIVES))
        << kvmqtt->errors();
}

// A reply of a reply's size and shape whose word no chip can hold (the
// forged 127.99609375) is no answer from kvserver: the sensor is published
// unavailable, never with that temperature.
TEST_F(KvmqttBroker, AForgedReplyIsNeverPublishedAsAReading)
{
    ASSERT_NO_FATAL_FAILURE(start_broker());
    // Sensors 1 to 4 as kvmqtt asks for them: 21.5 with a word no chip holds in slot 1.
    Bytes forged = ok_reply({0x7FFF, 4864, 0, 6016}, {0, 0, -13, 0});
    ScriptedPeer peer({{PeerStep::server, forged}}, milliseconds(8000));
    TestSubscriber subscriber(broker_->port());
    // kvmqtt talks to the peer in place of kvserver; no kvserver is started in this test.
    auto kvmqtt = start_kvmqtt(write_config("", peer.port()));
    EXPECT_TRUE(
        subscriber.wait_for("kelvara/gh/sensor1/state", R"({"status":-30,"error":"no answer from kvserver"})", ARRIVES))
        << kvmqtt->errors();
    // kvmqtt did send a request, so the forged answer was really read and then refused.
    EXPECT_FALSE(peer.request().empty());
    for (const Received& m : subscriber.received())
        EXPECT_EQ(m.payload.find("127.99"), std::string::npos) << m.topic << ' ' << m.payload;
}

TEST_F(KvmqttBroker, KilledItLeavesOfflineAsItsLastWillAndRestartedSaysOnline)
{
    ASSERT_NO_FATAL_FAILURE(start_broker());
    ASSERT_NO_FATAL_FAILURE(start_kvserver());
    TestSubscriber subscriber(broker_->port());
    const std::string config = write_config();
    auto kvmqtt = start_kvmqtt(config);
    ASSERT_TRUE(subscriber.wait_for("kelvara/gh/status", "online", ARRIVES)) << kvmqtt->errors();
    // Cleared so that the offline awaited next must come from after the kill.
    subscriber.clear();
    ::kill(kvmqtt->pid(), SIGKILL);
    // SIGKILL leaves kvmqtt no chance to send anything, so this offline can only be the will that
    // the broker publishes.
    EXPECT_TRUE(subscriber.wait_for("kelvara/gh/status", "offline", ARRIVES));
    // The same configuration again, so the restarted process uses the same topics.
    kvmqtt = start_kvmqtt(config);
    EXPECT_TRUE(subscriber.wait_for("kelvara/gh/status", "online", ARRIVES)) << kvmqtt->errors();
}

// Home Assistant started after kvmqtt died still learns the station is
// offline: the will is retained (a subscription made before the death never
// shows the flag, so the subscriber here comes after).
TEST_F(KvmqttBroker, KilledItLeavesOfflineRetainedForASubscriberThatComesLater)
{
    ASSERT_NO_FATAL_FAILURE(start_broker());
    ASSERT_NO_FATAL_FAILURE(start_kvserver());
    auto kvmqtt = start_kvmqtt(write_config());
    // Waiting for this log line means kvmqtt's session and its will are in place before anything
    // is watched.
    ASSERT_TRUE(kvmqtt->wait_for_error("kvmqtt: connected to broker", ARRIVES)) << kvmqtt->errors();
    {
        TestSubscriber watching(broker_->port());
        ASSERT_TRUE(watching.wait_for("kelvara/gh/status", "online", ARRIVES)) << kvmqtt->errors();
        ::kill(kvmqtt->pid(), SIGKILL);
        ASSERT_TRUE(watching.wait_for("kelvara/gh/status", "offline", ARRIVES));
    }
    TestSubscriber later(broker_->port());
    // Only a message with the retained flag counts; a live delivery would not carry it.
    EXPECT_TRUE(later.wait_for(
        [](const Received& m) { return m.topic == "kelvara/gh/status" && m.payload == "offline" && m.retained; },
        ARRIVES));
}

TEST_F(KvmqttBroker, CleanStopSaysOfflineAndExitsZero)
{
    ASSERT_NO_FATAL_FAILURE(start_broker());
    ASSERT_NO_FATAL_FAILURE(start_kvserver());
    TestSubscriber subscriber(broker_->port());
    auto kvmqtt = start_kvmqtt(write_config());
    ASSERT_TRUE(subscriber.wait_for("kelvara/gh/status", "online", ARRIVES)) << kvmqtt->errors();
    ::kill(kvmqtt->pid(), SIGTERM);
    EXPECT_TRUE(subscriber.wait_for("kelvara/gh/status", "offline", ARRIVES));
    // SIGTERM is the clean stop: kvmqtt says offline itself and exits with 0.
    EXPECT_EQ(kvmqtt->wait_exit(ARRIVES), 0);
}

TEST_F(KvmqttBroker, ReconnectsAfterTheBrokerRestartsWithOneLineEachWay)
{
    ASSERT_NO_FATAL_FAILURE(start_broker());
    ASSERT_NO_FATAL_FAILURE(start_kvserver());
    auto kvmqtt = start_kvmqtt(write_config());
    ASSERT_TRUE(kvmqtt->wait_for_error("kvmqtt: connected to broker", ARRIVES)) << kvmqtt->errors();
    // Stopping mosquitto frees its port for the refusing listener and later for the restart.
    broker_->stop();
    ASSERT_TRUE(kvmqtt->wait_for_error("kvmqtt: lost broker", ARRIVES)) << kvmqtt->errors();
    {
        // Two failed attempts (after 1 and 2 s), on a port that takes the
        // socket and closes it without an answer.
        DroppingBroker refusing(false, milliseconds(0), broker_->port());
        ASSERT_TRUE(refusing.listening());
        // Two attempts reach the refusing listener. Leaving the block closes it, so mosquitto can
        // take the port again.
        ASSERT_TRUE(refusing.wait_connections(2, ARRIVES)) << kvmqtt->errors();
    }
    ASSERT_TRUE(broker_->start()) << broker_->problem();
    TestSubscriber subscriber(broker_->port());
    // The next attempt 4 s after the last: within 20 s.
    EXPECT_TRUE(subscriber.wait_for("kelvara/gh/sensor2/state", R"({"status":0,"celsius":19.0})", seconds(20)))
        << kvmqtt->errors();
    EXPECT_TRUE(subscriber.wait_for("kelvara/gh/status", "online", ARRIVES));
    // Counts every log line that mentions broker.
    std::istringstream log(kvmqtt->errors());
    std::size_t broker_lines = 0;
    for (std::string line; std::getline(log, line);)
        broker_lines += line.find("broker") != std::string::npos ? 1 : 0;
    // Start-up, connected, lost, connected: the failed attempts in between say nothing.
    EXPECT_EQ(broker_lines, 4u) << kvmqtt->errors();
}

// A broker that takes the connection and drops it (a second station with
// the same client id makes the broker do that) is tried after 1, 2, 4 s...,
// not every second, and the log counts the drops instead of two lines each.
TEST_F(KvmqttBroker, ABrokerThatKeepsDroppingIsTriedLessAndLessOften)
{
    ASSERT_NO_FATAL_FAILURE(start_broker());
    ASSERT_NO_FATAL_FAILURE(start_kvserver());
    // Accepts each connection, answers CONNECT, and drops it 100 ms later.
    DroppingBroker dropping(true, milliseconds(100));
    ASSERT_TRUE(dropping.listening());
    const std::string config = write_config();
    {
        std::string text = read_whole_file(config);
        const std::string port = "port = " + std::to_string(broker_->port());
        // The only port = line is the one in [mqtt], so kvmqtt is pointed at the dropping broker
        // while the kvserver line stays as it was.
        text.replace(text.find(port), port.size(), "port = " + std::to_string(dropping.port()));
        std::ofstream(config) << text;
    }
    auto kvmqtt = start_kvmqtt(config);
    // Four arrivals take about 1 + 2 + 4 s of waits plus three holds of 0.1 s, well within 30 s.
    ASSERT_TRUE(dropping.wait_connections(4, seconds(30))) << kvmqtt->errors();
    const std::vector<milliseconds> at = dropping.arrivals();
    // 1, 2 and 4 s between the connections, each after a drop 0.1 s in.
    EXPECT_GE(at[1] - at[0], milliseconds(1000));
    EXPECT_GE(at[2] - at[1], milliseconds(2000));
    EXPECT_GE(at[3] - at[2], milliseconds(4000));
    // Stopped before the log is read, so the log holds every line written.
    kvmqtt->stop(seconds(2));
    const std::string log = kvmqtt->errors();
    const std::string broker = "127.0.0.1:" + std::to_string(dropping.port());
    const std::string expected =
        "kvmqtt: connected to broker " + broker + "\n" + "kvmqtt: lost broker " + broker +
        " (connection lost); reconnecting\n" + "kvmqtt: connected to broker " + broker + "\n" + "kvmqtt: lost broker " +
        broker + " again (connection lost): 2 times in a row within a minute of connecting; trying again after 2 s\n";
    // The broker's lines after the start-up line; the fourth drop (a line
    // of its own) may come before the stop.
    std::istringstream lines(log);
    std::string broker_lines;
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        // Keeps the lines that mention broker, except the one starting with kvmqtt: station, which
        // the expected text leaves out.
        if (line.find("kvmqtt: station") != 0 && line.find("broker") != std::string::npos) {
            broker_lines += line + '\n';
            ++count;
        }
    }
    // Compares only the first four lines. A fifth, for the fourth drop, may follow, so the count
    // may reach 5.
    EXPECT_EQ(broker_lines.substr(0, expected.size()), expected) << log;
    EXPECT_LE(count, 5) << log;
}

// kvmqtt's link to the broker, in this process: a clean stop ends once what
// was published is written and confirmed, not at its limit.
TEST_F(KvmqttBroker, ACleanDisconnectEndsOnceTheMessagesAreDelivered)
{
    ASSERT_NO_FATAL_FAILURE(start_broker());
    TestSubscriber subscriber(broker_->port());
    BrokerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = broker_->port();
    settings.client_id = "kelvara-stop-test";
    const volatile std::sig_atomic_t stop = 0;
    // stop stays 0, so nothing here asks the link to stop early.
    MosquittoLink link(settings, {"t/status", "offline", true, 1}, stop, milliseconds(1000));
    ASSERT_EQ(link.setup_error(), "");
    std::string reason;
    ASSERT_TRUE(link.start_connect(reason)) << reason;
    const auto deadline = std::chrono::steady_clock::now() + ARRIVES;
    // service is driven by hand until the link is connected, for up to ARRIVES.
    while (link.state() != BrokerConnection::State::connected && std::chrono::steady_clock::now() < deadline)
        ASSERT_TRUE(link.service(milliseconds(100), reason)) << reason;
    ASSERT_EQ(link.state(), BrokerConnection::State::connected);
    for (int n = 0; n < 5; ++n)
        EXPECT_TRUE(link.publish({"t/state", std::to_string(n), false, 0}));
    EXPECT_TRUE(link.publish({"t/status", "offline", true, 1}));
    const auto start = std::chrono::steady_clock::now();
    // Twenty seconds is only the limit. The call must return well before that, once the queued
    // messages are confirmed.
    link.disconnect(seconds(20));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, seconds(5));
    EXPECT_TRUE(subscriber.wait_for("t/status", "offline", ARRIVES));
    // 4 is the last of the five states, published just before the status.
    EXPECT_TRUE(subscriber.wait_for("t/state", "4", ARRIVES));
    // Prints the time taken into the test output.
    std::printf("[stop] clean disconnect took %.3f s\n", std::chrono::duration<double>(took).count());
}

TEST_F(KvmqttBroker, AssistantRestartGetsTheDiscoveryAgain)
{
    ASSERT_NO_FATAL_FAILURE(start_broker());
    ASSERT_NO_FATAL_FAILURE(start_kvserver());
    TestSubscriber subscriber(broker_->port());
    auto kvmqtt = start_kvmqtt(write_config());
    ASSERT_TRUE(subscriber.wait_for([](const Received& m) { return is_config_of(m, 4); }, ARRIVES)) << kvmqtt->errors();
    // Cleared so that the retained configs seen on subscribing do not count as the second round.
    subscriber.clear();
    // A non-retained online on homeassistant/status, as after a Home Assistant restart, must bring
    // all four configs again.
    subscriber.publish("homeassistant/status", "online", false);
    for (const int n : {1, 2, 3, 4})
        EXPECT_TRUE(subscriber.wait_for([n](const Received& m) { return is_config_of(m, n); }, ARRIVES)) << n;
}

TEST_F(KvmqttBroker, StoppedKvserverMakesEverySensorUnavailableWithinAnInterval)
{
    ASSERT_NO_FATAL_FAILURE(start_broker());
    ASSERT_NO_FATAL_FAILURE(start_kvserver());
    TestSubscriber subscriber(broker_->port());
    auto kvmqtt = start_kvmqtt(write_config());
    ASSERT_TRUE(subscriber.wait_for("kelvara/gh/sensor4/availability", "online", ARRIVES)) << kvmqtt->errors();
    kvserver_->stop();
    const auto stopped = std::chrono::steady_clock::now();
    for (const int n : {1, 2, 4})
        EXPECT_TRUE(subscriber.wait_for("kelvara/gh/sensor" + std::to_string(n) + "/availability", "offline", ARRIVES));
    // One interval and one reply wait (as long as the interval), with room
    // for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, seconds(8));
    EXPECT_TRUE(kvmqtt->wait_for_error("does not answer: every sensor unavailable", ARRIVES)) << kvmqtt->errors();
}

TEST_F(KvmqttBroker, PasswordBrokerTakesTheAccountFromThePasswordFile)
{
    ASSERT_NO_FATAL_FAILURE(start_broker(MosquittoBroker::Access::password));
    ASSERT_NO_FATAL_FAILURE(start_kvserver());
    const std::string password_file = folder_ + "/mqtt-password";
    // The file holds the right password followed by a line feed.
    std::ofstream(password_file) << MosquittoBroker::PASSWORD << '\n';
    // A password file others can read is refused at start.
    std::filesystem::permissions(password_file,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The test's subscriber logs in with the same account.
    TestSubscriber subscriber(broker_->port(), MosquittoBroker::USER, MosquittoBroker::PASSWORD);
    ASSERT_TRUE(subscriber.subscribed());
    auto kvmqtt = start_kvmqtt(write_config(std::string("username = \"") + MosquittoBroker::USER +
                                            "\"\npassword_file = \"" + password_file + "\"\n"));
    EXPECT_TRUE(subscriber.wait_for("kelvara/gh/sensor2/state", R"({"status":0,"celsius":19.0})", ARRIVES))
        << kvmqtt->errors();
}

TEST_F(KvmqttBroker, WrongPasswordIsRefusedWithOneLogLine)
{
    ASSERT_NO_FATAL_FAILURE(start_broker(MosquittoBroker::Access::password));
    ASSERT_NO_FATAL_FAILURE(start_kvserver());
    const std::string password_file = folder_ + "/mqtt-password";
    // A wrong password, with the same owner-only permissions, so the file itself is accepted and
    // only the broker refuses.
    std::ofstream(password_file) << "wrong\n";
    std::filesystem::permissions(password_file,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto kvmqtt = start_kvmqtt(write_config(std::string("username = \"") + MosquittoBroker::USER +
                                            "\"\npassword_file = \"" + password_file + "\"\n"));
    EXPECT_TRUE(kvmqtt->wait_for_error("the broker refused", ARRIVES)) << kvmqtt->errors();
    // Attempts after 1 and 2 s (the broker also counts the test's check
    // that it listens): still the one line.
    const auto deadline = std::chrono::steady_clock::now() + ARRIVES;
    // Waits up to ARRIVES for the broker to count a fourth connection.
    while (broker_->connections() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(50));
    EXPECT_GE(broker_->connections(), 4);
    // A refusal is not fatal: kvmqtt keeps running and trying again.
    EXPECT_TRUE(kvmqtt->running());
    const std::string log = kvmqtt->errors();
    // The first and last refused are the same, so there is exactly one; the earlier wait already
    // proved there is at least one.
    EXPECT_EQ(log.find("refused"), log.rfind("refused")) << log;
}

TEST_F(KvmqttBroker, TlsListenerWithTheTestCa)
{
    ASSERT_NO_FATAL_FAILURE(start_broker(MosquittoBroker::Access::tls));
    ASSERT_NO_FATAL_FAILURE(start_kvserver());
    // The subscriber connects over TLS with the same CA and without an account.
    TestSubscriber subscriber(broker_->port(), "", "", broker_->ca_file());
    ASSERT_TRUE(subscriber.subscribed());
    // [mqtt.tls] opens its own table after the [mqtt] keys.
    auto kvmqtt = start_kvmqtt(write_config("\n[mqtt.tls]\nca_file = \"" + broker_->ca_file() + "\"\n"));
    EXPECT_TRUE(subscriber.wait_for("kelvara/gh/sensor1/state", R"({"status":0,"celsius":21.5})", ARRIVES))
        << kvmqtt->errors();
}

TEST_F(KvmqttBroker, MissingPasswordFileIsRefusedWithItsLine)
{
    ASSERT_NO_FATAL_FAILURE(start_broker());
    // kvserver is not started. Passing a port keeps write_config from reading kvserver_, which is
    // empty in this test.
    const std::string path = write_config("username = \"u\"\npassword_file = \"/nonexistent/pw\"\n", 7323);
    auto kvmqtt = start_kvmqtt(path);
    EXPECT_EQ(kvmqtt->wait_exit(ARRIVES), 1);
    // The [mqtt] section's sixth line names the file.
    EXPECT_EQ(kvmqtt->errors(), path + ":27: cannot read password_file /nonexistent/pw: No such file or directory\n");
}

}  // namespace
}  // namespace kelvara::test
