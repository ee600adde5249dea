// kvserver serving IPv6 and kvquery asking over it, on loopback: which bind
// answers which address, from the command line and from the station's file.
// Skipped where the machine has no ::1.

#include <fstream>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/kvserver_process.h"
#include "tests/support/test_env.h"
#include "tests/support/udp_socket.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;

// The exact stdout kvquery must print for the simulated reading of 21.5: the banner, result 0 with
// Ok, then sensor 1 in Celsius. Any address that answers has to produce it byte for byte.
constexpr const char* ANSWER = "Kelvara thermometer client 1.0\nResult: 0 *** Ok\n\nSensor n.1: 21.5 C\n";

// Sends one query with -wait 1, so an address nothing listens on fails after about a second
// instead of the longer default wait. run_child bounds the whole child at 10 s.
test::ChildResult ask(const std::string& address, int port)
{
    test::ChildCommand command;
    command.argv = {test::program("kvquery"), "-addr", address, "-port", std::to_string(port), "-wait", "1"};
    command.env = test::current_environment();
    return test::run_child(command, 10s);
}

TEST(KvserverIPv6, EachBindAnswersItsAddresses)
{
    if (!test::has_ipv6_loopback())
        GTEST_SKIP() << "no ::1 on this machine";
    const std::string folder = test::temp_dir();
    const std::string v6_file = folder + "/bind-v6.toml";
    // The ofstream is a temporary, destroyed at the end of the statement, so the file is flushed
    // and closed before any server in the loop reads it.
    std::ofstream(v6_file) << "[server]\nbind = \"::1\"\n";
    const std::string any_file = folder + "/bind-any.toml";
    std::ofstream(any_file) << "[server]\nbind = \"::\"\n";
    // v4 and v6 say which loopback address must answer. The last row shows -bind on the command
    // line winning over the file's bind.
    const struct {
        const char* what;
        std::vector<std::string> args;
        bool v4;  // 127.0.0.1 answered
        bool v6;  // ::1 answered
    } cases[] = {
        {"the default: every IPv4 address", {}, true, false},
        {"-bind 127.0.0.1", {"-bind", "127.0.0.1"}, true, false},
        {"-bind ::1", {"-bind", "::1"}, false, true},
        {"-bind :: (both)", {"-bind", "::"}, true, true},
        {"bind = \"::1\" in the file", {"-config", v6_file}, false, true},
        {"bind = \"::\" in the file", {"-config", any_file}, true, true},
        {"-bind 127.0.0.1 over the file's ::", {"-config", any_file, "-bind", "127.0.0.1"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::KvserverProcess server("sim:21.5", c.args);
        ASSERT_TRUE(server.started()) << server.errors();
        // Both loopback addresses are asked in every case, so each bind is checked both for the
        // address it refuses and for the one it serves.
        for (const auto& [address, answered] : {std::pair{"127.0.0.1", c.v4}, std::pair{"::1", c.v6}}) {
            const auto run = ask(address, server.port());
            if (answered) {
                EXPECT_EQ(run.exit_status, 0) << address << ": " << run.err;
                EXPECT_EQ(run.out, ANSWER) << address;
            }
            else {
                // Only a nonzero exit is required here; kvquery's output is not checked.
                EXPECT_NE(run.exit_status, 0) << address;
            }
        }
        // The server must still be running after being asked on an address it does not serve.
        EXPECT_TRUE(server.running());
    }
}

TEST(KvserverIPv6, ABadBindSaysWhatItTakes)
{
    test::ChildCommand command;
    // An address with a zone suffix is refused at startup, with a message naming the forms the
    // bind accepts.
    command.argv = {test::program("kvserver"), "-bind", "::1%lo"};
    command.env = test::current_environment();
    const auto run = test::run_child(command, 10s);
    EXPECT_NE(run.exit_status, 0);
    EXPECT_NE(run.err.find("server: bind address must be a dotted IPv4 address or an IPv6 address"), std::string::npos)
        << run.err;
}

}  // namespace
}  // namespace kelvara
