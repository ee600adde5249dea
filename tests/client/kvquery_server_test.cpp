// kvquery against a real kvserver reading a simulated bus.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/kvserver_process.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;

TEST(KvqueryWithServer, ReadingsAndMeanFromTheSimulatedBus)
{
    // The simulated bus gives 21.5 for sensor 1 and 25.5 for sensor 3. Sensor 2, where the spec
    // has a dash, and the unlisted sensors 4 and 5 all give status -13, as the rows below expect.
    test::KvserverProcess server("sim:21.5,-,25.5");
    ASSERT_TRUE(server.started()) << "kvserver did not come up: " << server.errors();
    const int port = server.port();

    const std::string banner = "Kelvara thermometer client 1.0\n";
    // Fahrenheit is C × 9/5 + 32 to one decimal, so 21.5 gives 70.7 and 25.5 gives 77.9. A mean
    // comes back as a single line numbered 1 whatever the range, and it fails with -2 when any
    // sensor in the range fails, as sensor 2 does for 1-3.
    const struct {
        std::vector<std::string> words;
        std::string printed;
    } cases[] = {
        {{"-what", "1-3"}, "Result: 0 *** Ok\n\nSensor n.1: 21.5 C\nSensor n.2: Error -13\nSensor n.3: 25.5 C\n"},
        {{"-what", "1-3", "-far"},
         "Result: 0 *** Ok\n\nSensor n.1: 70.7 F\nSensor n.2: Error -13\nSensor n.3: 77.9 F\n"},
        {{"-what", "1-3", "-mean"}, "Result: 0 *** Ok\n\nSensor n.1: Error -2\n"},
        {{"-what", "1", "-mean", "-far"}, "Result: 0 *** Ok\n\nSensor n.1: 70.7 F\n"},
        {{"-what", "3-3", "-mean"}, "Result: 0 *** Ok\n\nSensor n.1: 25.5 C\n"},
        {{"-what", "4-5"}, "Result: 0 *** Ok\n\nSensor n.4: Error -13\nSensor n.5: Error -13\n"},
    };
    for (const auto& c : cases) {
        test::ChildCommand command;
        command.argv = {test::program("kvquery"), "-port", std::to_string(port)};
        // The case's words go after -port, so each run still targets this server's port.
        command.argv.insert(command.argv.end(), c.words.begin(), c.words.end());
        command.env = test::current_environment();
        SCOPED_TRACE(c.words[0] + " " + c.words[1]);
        const auto run = test::run_child(command, 10s);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.out, banner + c.printed);
        EXPECT_EQ(run.err, "");
    }
    // All six queries must leave the server running.
    EXPECT_TRUE(server.running()) << "kvserver stopped while serving";
}

// A kvserver on an adapter of 3 ms a line call sweeps for over 5 s: kvquery
// answers with a longer wait, and with the default gives up after 5 s.
TEST(KvqueryWithServer, LongerWaitIsAnsweredOnASlowLineWhereTheDefaultTimesOut)
{
    test::KvserverProcess server("sim:21.5/call=3");
    ASSERT_TRUE(server.started()) << "kvserver did not come up: " << server.errors();
    // The first row must be answered within its 30 s wait. The second row has no -wait, so it must
    // give up with status 1, leaving only the banner on stdout.
    struct Case {
        std::vector<std::string> words;
        int exit_status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"-wait", "30"}, 0, "Kelvara thermometer client 1.0\nResult: 0 *** Ok\n\nSensor n.1: 21.5 C\n", ""},
        {{}, 1, "Kelvara thermometer client 1.0\n", "client: no response from server (timeout) (4)\n"},
    };
    for (const Case& c : cases) {
        test::ChildCommand command;
        command.argv = {test::program("kvquery"), "-port", std::to_string(server.port())};
        command.argv.insert(command.argv.end(), c.words.begin(), c.words.end());
        command.env = test::current_environment();
        // The limit is 60 s rather than the 10 s used elsewhere, so it never cuts short the first
        // row's 30 s wait.
        const auto run = test::run_child(command, 60s);
        EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

}  // namespace
}  // namespace kelvara
