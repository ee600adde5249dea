// Stations sharing one broker, against a real mosquitto and a kvserver of the
// build on a simulated bus: a station id used twice, -forget for a retired
// station, and the discovery configs emptied at connect only where the
// broker still keeps one.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/mqtt/mosquitto_broker.h"
#include "tests/mqtt/test_subscriber.h"
#include "tests/support/kvserver_process.h"
#include "tests/support/program_process.h"
#include "tests/support/test_env.h"
#include "tests/support/udp_socket.h"

namespace kelvara::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr seconds ARRIVES{10};

class KvmqttStations : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (mosquitto_program().empty())
            GTEST_SKIP() << "mosquitto is not installed";
        folder_ = temp_dir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(folder_);
        broker_ = std::make_unique<MosquittoBroker>(folder_, MosquittoBroker::Access::anonymous);
        ASSERT_TRUE(broker_->ready()) << broker_->problem();
        kvserver_ = std::make_unique<KvserverProcess>("sim:21.5,19,-,23.5");
        ASSERT_TRUE(kvserver_->started());
    }

    // A station "gh" with sensors 1 to 4; mqtt_extra goes into [mqtt].
    std::string write_config(const std::string& name, const std::string& mqtt_extra = "")
    {
        const std::string path = folder_ + "/" + name + ".toml";
        std::ofstream(path) << "[station]\nname = \"Green house\"\nid = \"gh\"\n\n"
                            << "[[sensor]]\nnumber = 1\n\n[[sensor]]\nnumber = 2\n\n"
                            << "[[sensor]]\nnumber = 3\n\n[[sensor]]\nnumber = 4\n\n"
                            << "[mqtt]\nhost = \"127.0.0.1\"\nport = " << broker_->port() << "\ninterval = 2\n"
                            << "kvserver = \"127.0.0.1:" << kvserver_->port() << "\"\n"
                            << mqtt_extra;
        return path;
    }

    std::unique_ptr<ProgramProcess> start_kvmqtt(const std::string& config, const std::string& option = "")
    {
        ChildCommand command;
        command.argv = {program("kvmqtt"), "-config", config};
        if (!option.empty())
            command.argv.push_back(option);
        command.env = current_environment();
        return std::make_unique<ProgramProcess>(command);
    }

    // Everything the broker keeps retained, as a new subscriber gets it: a
    // message published after the subscription comes after the retained ones.
    std::vector<Received> retained_now()
    {
        TestSubscriber fresh(broker_->port());
        EXPECT_TRUE(fresh.subscribed());
        fresh.publish("test/marker", "end", false);
        EXPECT_TRUE(fresh.wait_for("test/marker", "end", ARRIVES));
        std::vector<Received> kept;
        for (const Received& m : fresh.received()) {
            if (m.retained)
                kept.push_back(m);
        }
        return kept;
    }

    // Publishes a retained message and waits until the broker has it.
    void keep(const std::string& topic, const std::string& payload)
    {
        TestSubscriber publisher(broker_->port());
        publisher.publish(topic, payload, true);
        ASSERT_TRUE(publisher.wait_for(topic, payload, ARRIVES));
    }

    std::string folder_;
    std::unique_ptr<MosquittoBroker> broker_;
    std::unique_ptr<KvserverProcess> kvserver_;
};

constexpr const char* CONFLICT = "kvmqtt: another kvmqtt ";

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Two kvmqtt with the same station id, with the same client id (the broker
// drops the one connected when the other comes) or with their own (both
// publish on the same topics): each says so once and keeps away for longer
// and longer instead of taking the broker back every second.
TEST_F(KvmqttStations, AStationIdUsedTwiceIsToldOnceByEachAndBacksOff)
{
    const struct {
        const char* what;
        const char* first_extra;
        const char* second_extra;
        const char* line;
    } cases[] = {
        {"the same client id", "", "",
         "uses client id kelvara-gh / station id gh: give each station its own [station] id; trying again after "},
        {"client ids of their own", "client_id = \"gh-one\"\n", "client_id = \"gh-two\"\n",
         "publishes as station id gh (with a client id of its own): give each station its own [station] id; trying "
         "again after "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto first = start_kvmqtt(write_config("first", c.first_extra));
        ASSERT_TRUE(first->wait_for_error("kvmqtt: connected to broker", ARRIVES)) << first->errors();
        const int before = broker_->connections();
        auto second = start_kvmqtt(write_config("second", c.second_extra));
        const std::string expected = std::string(CONFLICT) + c.line;
        EXPECT_TRUE(first->wait_for_error(expected, seconds(20))) << first->errors();
        EXPECT_TRUE(second->wait_for_error(expected, seconds(20))) << second->errors();
        const auto told = std::chrono::steady_clock::now();
        const int at_told = broker_->connections();
        std::this_thread::sleep_for(seconds(12));
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - told).count();
        const int after = broker_->connections() - at_told;
        // By then each waits 2 s or more between attempts, and the waits
        // double: at most 1 + 12/2 + ... attempts each, where taking turns
        // every second would make 24.
        EXPECT_LE(after, 12) << "in " << waited << " s";
        std::printf("[conflict] %s: %d connections before the line, %d in the %.1f s after\n", c.what, at_told - before,
                    after, waited);
        first->stop(seconds(2));
        second->stop(seconds(2));
        EXPECT_EQ(occurrences(first->errors(), CONFLICT), 1u) << first->errors();
        EXPECT_EQ(occurrences(second->errors(), CONFLICT), 1u) << second->errors();
    }
}

// A station restarted (killed, then started again) is not taken for a second one.
TEST_F(KvmqttStations, ARestartedStationIsNotASecondOne)
{
    const std::string config = write_config("station");
    auto kvmqtt = start_kvmqtt(config);
    ASSERT_TRUE(kvmqtt->wait_for_error("kvmqtt: connected to broker", ARRIVES)) << kvmqtt->errors();
    TestSubscriber watching(broker_->port());
    ASSERT_TRUE(watching.wait_for("kelvara/gh/sensor1/availability", "online", ARRIVES));
    ::kill(kvmqtt->pid(), SIGKILL);
    kvmqtt = start_kvmqtt(config);
    ASSERT_TRUE(kvmqtt->wait_for_error("kvmqtt: connected to broker", ARRIVES)) << kvmqtt->errors();
    // Two readings later, a broker restart: the reconnection finds the station's own session.
    watching.clear();
    ASSERT_TRUE(watching.wait_count("kelvara/gh/sensor1/state", 3, ARRIVES));
    broker_->stop();
    ASSERT_TRUE(broker_->start()) << broker_->problem();
    TestSubscriber again(broker_->port());
    EXPECT_TRUE(again.wait_for("kelvara/gh/sensor2/state", R"({"status":0,"celsius":19.0})", seconds(20)))
        << kvmqtt->errors();
    EXPECT_EQ(kvmqtt->errors().find(CONFLICT), std::string::npos) << kvmqtt->errors();
}

bool of_station_gh(const Received& m)
{
    return m.topic.rfind("kelvara/gh/", 0) == 0 || m.topic.find("/kelvara_gh_") != std::string::npos;
}

TEST_F(KvmqttStations, ForgetLeavesNothingRetainedOfTheStation)
{
    const std::string config = write_config("station");
    {
        auto kvmqtt = start_kvmqtt(config);
        TestSubscriber watching(broker_->port());
        ASSERT_TRUE(watching.wait_for("kelvara/gh/sensor4/availability", "online", ARRIVES)) << kvmqtt->errors();
        kvmqtt->stop(seconds(2));
    }
    // A sensor the station had before, and another station on the same broker.
    ASSERT_NO_FATAL_FAILURE(keep("homeassistant/sensor/kelvara_gh_sensor7/config", "{\"name\":\"Old\"}"));
    ASSERT_NO_FATAL_FAILURE(keep("kelvara/other/status", "online"));
    std::size_t kept = 0;
    for (const Received& m : retained_now())
        kept += of_station_gh(m) ? 1 : 0;
    // Status, session, four availabilities, four configs and the old one.
    ASSERT_EQ(kept, 11u);

    auto forget = start_kvmqtt(config, "-forget");
    EXPECT_EQ(forget->wait_exit(ARRIVES), 0) << forget->errors();
    EXPECT_EQ(forget->errors(), "kvmqtt: station gh forgotten on broker 127.0.0.1:" + std::to_string(broker_->port()) +
                                    ": 26 retained topics emptied\n");
    bool other = false;
    for (const Received& m : retained_now()) {
        EXPECT_FALSE(of_station_gh(m)) << m.topic << ' ' << m.payload;
        other = other || m.topic == "kelvara/other/status";
    }
    EXPECT_TRUE(other);
}

TEST_F(KvmqttStations, ForgetWithoutABrokerSaysSoAndFails)
{
    const std::string config = write_config("station");
    broker_->stop();
    auto forget = start_kvmqtt(config, "-forget");
    EXPECT_EQ(forget->wait_exit(seconds(20)), 1) << forget->errors();
    EXPECT_NE(forget->errors().find("kvmqtt: cannot reach broker 127.0.0.1:"), std::string::npos) << forget->errors();
    EXPECT_NE(forget->errors().find("nothing forgotten"), std::string::npos) << forget->errors();
}

// At connect the broker sees an empty config only for a number not fitted
// that still has one (here 6, from an earlier setup), not for 5 to 8 each time.
TEST_F(KvmqttStations, AtConnectOnlyTheConfigsThatExistAreEmptied)
{
    ASSERT_NO_FATAL_FAILURE(keep("homeassistant/sensor/kelvara_gh_sensor6/config", "{\"name\":\"Old\"}"));
    TestSubscriber subscriber(broker_->port());
    auto kvmqtt = start_kvmqtt(write_config("station"));
    ASSERT_TRUE(subscriber.wait_for("kelvara/gh/sensor4/availability", "online", ARRIVES)) << kvmqtt->errors();
    // Past the check and a reading more.
    ASSERT_TRUE(subscriber.wait_count("kelvara/gh/sensor4/state", 3, ARRIVES));
    int configs = 0;
    std::vector<std::string> emptied;
    for (const Received& m : subscriber.received()) {
        if (m.topic.rfind("homeassistant/sensor/kelvara_gh_", 0) != 0)
            continue;
        ++configs;
        if (m.payload.empty())
            emptied.push_back(m.topic);
    }
    EXPECT_EQ(emptied, std::vector<std::string>{"homeassistant/sensor/kelvara_gh_sensor6/config"});
    // The old config as the subscriber came, four configs, one emptied.
    EXPECT_EQ(configs, 1 + 4 + 1);
    std::printf("[connect] discovery messages at connect: %d (of which emptied: %zu)\n", configs - 1, emptied.size());
    for (const Received& m : retained_now())
        EXPECT_NE(m.topic, "homeassistant/sensor/kelvara_gh_sensor6/config");
}

// kvmqtt reading a kvserver that serves ::1 alone, and publishing to a
// broker it reaches at ::1: the address forms the file takes.
TEST(KvmqttIPv6, ReadsKvserverAndPublishesOverIPv6)
{
    if (mosquitto_program().empty())
        GTEST_SKIP() << "mosquitto is not installed";
    if (!test::has_ipv6_loopback())
        GTEST_SKIP() << "no ::1 on this machine";
    const std::string folder = temp_dir() + "/KvmqttIPv6";
    std::filesystem::create_directories(folder);
    MosquittoBroker broker(folder, MosquittoBroker::Access::anonymous, "IP:127.0.0.1,DNS:localhost", true);
    ASSERT_TRUE(broker.ready()) << broker.problem();
    KvserverProcess kvserver("sim:21.5,19", {"-bind", "::1"});
    ASSERT_TRUE(kvserver.started()) << kvserver.errors();
    for (const std::string& address : {"[::1]:" + std::to_string(kvserver.port()), std::string("::1")}) {
        SCOPED_TRACE(address);
        const std::string config = folder + "/kelvara.toml";
        std::ofstream(config) << "[station]\nid = \"v6\"\n\n[[sensor]]\nnumber = 1\n\n[[sensor]]\nnumber = 2\n\n"
                              << "[server]\nport = " << kvserver.port() << "\n\n"
                              << "[mqtt]\nhost = \"::1\"\nport = " << broker.port() << "\ninterval = 2\n"
                              << "kvserver = \"" << address << "\"\n";
        TestSubscriber subscriber(broker.port());
        ChildCommand command;
        command.argv = {program("kvmqtt"), "-config", config};
        command.env = current_environment();
        ProgramProcess kvmqtt(command);
        EXPECT_TRUE(subscriber.wait_for("kelvara/v6/sensor2/state", R"({"status":0,"celsius":19.0})", ARRIVES))
            << kvmqtt.errors();
        EXPECT_NE(kvmqtt.errors().find("read through kvserver [::1]:" + std::to_string(kvserver.port()) +
                                       " every 2 s, published to broker [::1]:" + std::to_string(broker.port())),
                  std::string::npos)
            << kvmqtt.errors();
        kvmqtt.stop(seconds(2));
    }
}

}  // namespace
}  // namespace kelvara::test
