// kvmqtt's name lookups behind a name server that never answers, and the
// broker's certificate checked against the configured name though the
// socket connects to the address looked up. Each case moves its process
// into namespaces of its own, with the test's own /etc/hosts (see
// silent_name_server.h); the broker and kvmqtt run in there too.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "net/name_lookup.h"
#include "tests/mqtt/mosquitto_broker.h"
#include "tests/mqtt/test_subscriber.h"
#include "tests/support/program_process.h"
#include "tests/support/silent_name_server.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Not in the test's /etc/hosts: only the silent name server could answer.
const char SILENT_NAME[] = "broker.kelvara.test";

// Each row gives a host, whether only IPv4 is wanted, the bound, when a second thread raises stop,
// and the expected outcome, address and reason. Found rows must beat the bound without a query;
// the others must last at least as long as the bound or the stop delay.
TEST(NameLookup, ANameServerThatNeverAnswersCostsTheBoundOrTheStopAndNoMore)
{
    // One server serves every row, so its query count is only ever compared as a difference from
    // the count before each lookup.
    test::SilentNameServer name_server;
    ASSERT_TRUE(name_server.ready()) << name_server.problem();
    const struct {
        const char* host;
        bool ipv4_only;
        std::chrono::milliseconds bound;
        std::chrono::milliseconds stop_after;  // 0: never
        LookupResult::Outcome outcome;
        const char* address;
        const char* reason;
    } cases[] = {
        {"192.0.2.1", true, 300ms, 0ms, LookupResult::Outcome::found, "192.0.2.1", ""},
        {"2001:db8::1", false, 300ms, 0ms, LookupResult::Outcome::found, "2001:db8::1", ""},
        {"localhost", true, 300ms, 0ms, LookupResult::Outcome::found, "127.0.0.1", ""},  // the hosts file
        {SILENT_NAME, false, 300ms, 0ms, LookupResult::Outcome::timed_out, "",
         "no answer from the name server within 300 ms"},
        {SILENT_NAME, true, 5000ms, 300ms, LookupResult::Outcome::stopped, "", "stopped"},
    };
    // The fifth row sets a 5000 ms bound but stops at 300 ms, so only the stop, not the bound, can
    // end that lookup in time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        // Written by the stopper thread while look_up_host reads it. It is the kind of flag a
        // signal handler sets.
        volatile std::sig_atomic_t stop = 0;
        std::thread stopper;
        // Rows with stop_after 0 start no thread, so the lookup can only end by answer or by
        // bound.
        if (c.stop_after > 0ms)
            stopper = std::thread([&stop, &c] {
                std::this_thread::sleep_for(c.stop_after);
                stop = 1;
            });
        // Taken before the lookup, so the comparisons below count only this row's queries.
        const int queries_before = name_server.queries();
        const auto start = Clock::now();
        const LookupResult result = look_up_host(c.host, c.ipv4_only, c.bound, stop);
        const auto took = Clock::now() - start;
        // Joined before the checks and before the next row. A joinable std::thread that is
        // destroyed calls std::terminate, and the thread holds c and stop by reference.
        if (stopper.joinable())
            stopper.join();
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.address, c.address);
        EXPECT_EQ(result.reason, c.reason);
        // A literal address, or a name from the test's hosts file, needs no name server: it must
        // come back inside the bound and send no query.
        if (c.outcome == LookupResult::Outcome::found) {
            EXPECT_LT(took, c.bound);
            EXPECT_EQ(name_server.queries(), queries_before) << "a query for a known address";
            continue;
        }
        // Row 4: expected is 300 ms, so took must fall in [300 ms, 300 ms + STOP_POLL + 1 s). Row
        // 5: expected is also 300 ms, from the stop, which is far below its 5 s bound.
        const auto expected = c.stop_after > 0ms ? c.stop_after : c.bound;
        EXPECT_GE(took, expected);
        EXPECT_LT(took, expected + STOP_POLL + 1s);
        // The wait must come from a real unanswered query, not from a lookup that gave up before
        // asking.
        EXPECT_GT(name_server.queries(), queries_before) << "the name server was never asked";
    }
}

// Each test gets a folder named after it under temp_dir and a silent name server, built before
// SetUp runs. Test bodies write a config into the folder and run kvmqtt as a child with the
// current environment.
class KvmqttLookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(name_server_.ready()) << name_server_.problem();
        // Naming the folder after the test keeps the files of different tests apart.
        folder_ = test::temp_dir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(folder_);
    }

    std::string write_config(const std::string& mqtt)
    {
        const std::string path = folder_ + "/kelvara.toml";
        // The caller's text is appended under [mqtt], so it must be that section's key lines. The
        // temporary stream is closed at the end of the statement, before kvmqtt can read the file.
        std::ofstream(path) << "[station]\nid = \"gh\"\n\n[[sensor]]\nnumber = 1\n\n[mqtt]\ninterval = 2\n" << mqtt;
        return path;
    }

    std::unique_ptr<test::ProgramProcess> start_kvmqtt(const std::string& config)
    {
        test::ChildCommand command;
        command.argv = {test::program("kvmqtt"), "-config", config};
        command.env = test::current_environment();
        return std::make_unique<test::ProgramProcess>(command);
    }

    // SIGTERM, then how long the process took to end; its exit status in status.
    static std::chrono::milliseconds stop_and_time(test::ProgramProcess& kvmqtt, std::optional<int>& status)
    {
        // The clock starts before the signal, so the time includes delivery as well as shutdown.
        const auto start = Clock::now();
        ::kill(kvmqtt.pid(), SIGTERM);
        status = kvmqtt.wait_exit(20s);
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }

    test::SilentNameServer name_server_;
    std::string folder_;
};

// A stop during the broker's lookup, the first one and a later one.
TEST_F(KvmqttLookup, TheBrokersLookupIsBoundedAndAStopEndsIt)
{
    // Only the broker's name goes to the silent server; kvserver is a literal address, so no other
    // lookup can stall.
    auto kvmqtt =
        start_kvmqtt(write_config(std::string("host = \"") + SILENT_NAME + "\"\nkvserver = \"127.0.0.1:7323\"\n"));
    ASSERT_TRUE(kvmqtt->wait_for_error("published to broker", 10s)) << kvmqtt->errors();
    ASSERT_TRUE(kvmqtt->wait_for_error("kvmqtt: cannot reach broker broker.kelvara.test:1883 (no answer from the name "
                                       "server within 5 s); trying again after 1 s, growing to 60 s\n",
                                       15s))
        << kvmqtt->errors();
    // In the next lookup, or about to start it.
    const int queries = name_server_.queries();
    // Waits up to 100 × 50 ms = 5 s for a new query. The SIGTERM then lands in a retry lookup, not
    // the first one.
    for (int i = 0; i < 100 && name_server_.queries() == queries; ++i)
        std::this_thread::sleep_for(50ms);
    std::optional<int> status;
    const auto took = stop_and_time(*kvmqtt, status);
    EXPECT_EQ(status, 0) << kvmqtt->errors();
    // Under 2 s although a lookup may last 5 s: the stop, not the bound, ended it.
    EXPECT_LT(took, 2s);
    std::printf("[lookup] kvmqtt stopped during the broker's lookup in %.2f s\n",
                std::chrono::duration<double>(took).count());
}

TEST_F(KvmqttLookup, KvserversLookupIsBoundedAndAStopEndsIt)
{
    // Here the kvserver name is the silent one and the broker is literal.
    const std::string config = write_config("host = \"127.0.0.1\"\nkvserver = \"kvserver.kelvara.test:7323\"\n");
    auto waiting = start_kvmqtt(config);
    const auto start = Clock::now();
    // The first run is left alone: it must fail with status 1 once the 5 s bound passes, and not
    // before.
    EXPECT_EQ(waiting->wait_exit(15s), 1);
    const auto took = Clock::now() - start;
    EXPECT_EQ(waiting->errors(),
              "kvmqtt: kvserver host kvserver.kelvara.test: no answer from the name server within 5 s\n");
    EXPECT_GE(took, 5s);
    EXPECT_LT(took, 8s);

    // A second run is stopped once its first query has gone out. It must end quickly, with status
    // 0 and nothing written to errors.
    const int queries = name_server_.queries();
    auto stopped = start_kvmqtt(config);
    for (int i = 0; i < 100 && name_server_.queries() == queries; ++i)
        std::this_thread::sleep_for(50ms);
    std::optional<int> status;
    EXPECT_LT(stop_and_time(*stopped, status), 2s);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(stopped->errors(), "");
}

// The socket connects to the address looked up; the certificate must still
// name the host as configured, and only that.
TEST_F(KvmqttLookup, TheBrokersCertificateIsCheckedAgainstTheConfiguredName)
{
    if (test::mosquitto_program().empty())
        GTEST_SKIP() << "mosquitto is not installed";
    // Row 1: a name in the certificate matching the configured name is accepted. Row 2: another
    // name is refused. Row 3: DNS:localhost does not cover a configured 127.0.0.1. Row 4: an IP
    // entry does cover it.
    const struct {
        const char* names;  // in the broker's certificate
        const char* host;   // as configured
        bool accepted;
    } cases[] = {
        {"DNS:localhost", "localhost", true},
        {"DNS:other.kelvara.test", "localhost", false},
        {"DNS:localhost", "127.0.0.1", false},
        {"IP:127.0.0.1", "127.0.0.1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.names) + " for " + c.host);
        // Emptied for each row, so no certificate or config from an earlier row is reused.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        test::MosquittoBroker broker(folder_, test::MosquittoBroker::Access::tls, c.names);
        ASSERT_TRUE(broker.ready()) << broker.problem();
        auto kvmqtt = start_kvmqtt(write_config(
            std::string("host = \"") + c.host + "\"\nport = " + std::to_string(broker.port()) +
            "\nkvserver = \"127.0.0.1:7323\"\n" + "\n[mqtt.tls]\nca_file = \"" + broker.ca_file() + "\"\n"));
        // Log lines name the broker as configured, host:port, not by the address looked up.
        const std::string broker_name = std::string(c.host) + ':' + std::to_string(broker.port());
        if (c.accepted) {
            EXPECT_TRUE(kvmqtt->wait_for_error("kvmqtt: connected to broker " + broker_name + '\n', 10s))
                << kvmqtt->errors();
        }
        else {
            EXPECT_TRUE(kvmqtt->wait_for_error("kvmqtt: cannot reach broker " + broker_name + " (", 10s))
                << kvmqtt->errors();
            // Besides the failure line, no connection may have been reported at all.
            EXPECT_EQ(kvmqtt->errors().find("connected"), std::string::npos) << kvmqtt->errors();
        }
        kvmqtt->stop(2s);
    }
}

}  // namespace
}  // namespace kelvara
