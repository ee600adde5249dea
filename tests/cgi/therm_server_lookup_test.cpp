// THERM_SERVER naming a host whose name server never answers: the lookup
// gives up at its wait, and kvpage shows -30 within its 5 s, lookup included;
// kvquery's -addr likewise ends within its -wait.
// Each case moves its process into namespaces of its own (see
// silent_name_server.h).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include "net/server_address.h"
#include "tests/support/silent_name_server.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Not in the test's /etc/hosts: only the silent name server could answer.
const char SILENT_NAME[] = "kvserver.kelvara.test";

TEST(ServerAddressWithin, ANameServerThatNeverAnswersCostsTheWaitAndNoMore)
{
    test::SilentNameServer name_server;
    ASSERT_TRUE(name_server.ready()) << name_server.problem();
    const struct {
        const char* text;
        std::chrono::milliseconds wait;
        bool resolved;
        std::uint32_t address;  // host order, when resolved
    } cases[] = {
        // A known address within any wait a loaded machine leaves it: what is
        // tested is the answer and that no query went out, not its speed.
        {"127.0.0.1", 20s, true, 0x7F000001},
        {"localhost", 20s, true, 0x7F000001},  // from the hosts file, no query
        {SILENT_NAME, 300ms, false, 0},
        {SILENT_NAME, 1200ms, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SocketAddress server;
        const int queries_before = name_server.queries();
        const auto start = Clock::now();
        EXPECT_EQ(resolve_server_address_within(c.text, 7323, server, c.wait), c.resolved);
        const auto took = Clock::now() - start;
        EXPECT_EQ(ntohs(server.v4.sin_port), 7323);
        if (c.resolved) {
            EXPECT_EQ(ntohl(server.v4.sin_addr.s_addr), c.address);
            EXPECT_EQ(name_server.queries(), queries_before) << "a query for a known address";
        }
        else {
            // The resolver alone takes 10 s (5 s, two attempts): far above
            // this bound, which leaves a loaded machine seconds to spare.
            EXPECT_GE(took, c.wait);
            EXPECT_LT(took, c.wait + 5s);
            EXPECT_GT(name_server.queries(), queries_before) << "the name server was never asked";
        }
    }
}

// Once with the real wait: the resolver alone would take 10 s (glibc's 5 s
// timeout, two attempts), past a scrape's 10 s with the page around it.
TEST(KvpageThroughServer, ANameServerThatNeverAnswersGivesMinusThirtyWithinFiveSeconds)
{
    test::SilentNameServer name_server;
    ASSERT_TRUE(name_server.ready()) << name_server.problem();
    test::ChildCommand command;
    command.argv = {test::bin_dir() + "/kvpage"};
    command.env = {"TMPDIR=" + test::temp_dir(), "KELVARA_COM1=sim:",
                   "KELVARA_COM2=sim:",          "KELVARA_COM3=sim:21.5",
                   "KELVARA_COM4=sim:",          "REQUEST_METHOD=GET",
                   "QUERY_STRING=what=2-4",      std::string("THERM_SERVER=") + SILENT_NAME + ":7323"};
    command.cwd = test::bin_dir();
    const test::ChildResult page = test::run_child(command, 20s);
    EXPECT_EQ(page.exit_status, 0);
    EXPECT_EQ(page.out, "Content-type: text/plain\n\nEr-30 Er-30 Er-30 \n");
    EXPECT_EQ(page.err, "kvpage: THERM_SERVER \"kvserver.kelvara.test:7323\" is not host:port with a known host "
                        "and a port 1 to 65535\n");
    // The resolver alone would take 10 s; the margin above the 5 s is a
    // loaded machine's.
    EXPECT_GE(page.took, 4900ms);
    EXPECT_LT(page.took, 9000ms);
    EXPECT_GT(name_server.queries(), 0) << "the name server was never asked";
    std::printf("[lookup] kvpage with a silent name server: %.2f s\n",
                std::chrono::duration<double>(page.took).count());
}

// kvquery's -addr behind the same name server: the lookup ends within the
// -wait, where the resolver alone would take 10 s.
TEST(KvqueryLookup, ANameServerThatNeverAnswersEndsWithinTheWait)
{
    test::SilentNameServer name_server;
    ASSERT_TRUE(name_server.ready()) << name_server.problem();
    test::ChildCommand command;
    command.argv = {test::bin_dir() + "/kvquery", "-addr", SILENT_NAME, "-wait", "1"};
    command.env = {"TMPDIR=" + test::temp_dir()};
    const test::ChildResult query = test::run_child(command, 30s);
    EXPECT_EQ(query.exit_status, 1);
    EXPECT_EQ(query.out, "Kelvara thermometer client 1.0\n");
    EXPECT_EQ(query.err, "client: host name error (110)\n");
    EXPECT_GE(query.took, 1000ms);
    EXPECT_LT(query.took, 6000ms);
    EXPECT_GT(name_server.queries(), 0) << "the name server was never asked";
    std::printf("[lookup] kvquery with a silent name server, -wait 1: %.2f s\n",
                std::chrono::duration<double>(query.took).count());
}

}  // namespace
}  // namespace kelvara
