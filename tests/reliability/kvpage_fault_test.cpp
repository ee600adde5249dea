// kvpage and kvserver taking turns at one simulated port: a page asked for
// while the port is held shows an error entry for every sensor, a server
// request during a page's sweep gets -14 in every slot, and both read
// normally once the other has let go.

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "cgi/page_response.h"
#include "sensorbus/serial_line_port.h"
#include "tests/support/child_process.h"
#include "tests/support/datagram_bytes.h"
#include "tests/support/kvserver_process.h"
#include "tests/reliability/proc_files.h"
#include "tests/support/udp_socket.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::ok_reply;
using test::request_bytes;

// A simulated bus of three sensors. The "-" in the middle reads as Er-13 whenever the port is free
// (see READINGS).
const char* const BUS = "sim:21.5,-,25.5";
const std::string PLAIN = "Content-type: text/plain\n\n";
const std::string READINGS = PLAIN + "21.5 C Er-13 25.5 C \n";
// What kvpage writes when it cannot get the port: Er-14 in place of each of the three sensors.
const std::string PORT_FAILED = PLAIN + "Er-14 Er-14 Er-14 \n";

// Runs the built kvpage as a CGI GET with the given query on the simulated bus, with a 5 s limit.
// It returns its exit status and output.
test::ChildResult run_kvpage(const std::string& query)
{
    test::ChildCommand command;
    command.argv = {test::bin_dir() + "/kvpage"};
    command.env = test::current_environment();
    test::set_env_entry(command.env, "KELVARA_COM3", BUS);
    test::set_env_entry(command.env, "REQUEST_METHOD", "GET");
    test::set_env_entry(command.env, "QUERY_STRING", query);
    command.cwd = test::temp_dir();  // no skeleton.html: the built-in page
    return run_child(command, 5s);
}

// Waits, bounded, until some process other than except holds the port; its
// pid, or -1.
pid_t wait_for_lock_holder(pid_t except, std::chrono::milliseconds limit)
{
    // A do-while, so the lock table is read at least once even when limit is zero. It is read
    // again every 2 ms until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        for (pid_t holder : test::sim_port_lock_holders()) {
            if (holder != except)
                return holder;
        }
        std::this_thread::sleep_for(2ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
}

struct HeldCase {
    const char* query;
    std::string held;
    std::string freed;
};

TEST(KvpageFaults, PortHeldDuringThePageGivesAnErrorEntryForEverySensor)
{
    const std::string html = std::string("Content-type: text/html\n\n") + FALLBACK_PAGE_HEAD + "\n";
    const std::string tail = std::string("\n") + FALLBACK_PAGE_TAIL + "\n";
    // For each query, what kvpage writes while the port is held and after it is freed, in plain
    // text and in HTML. The \xB0 byte is written before the C in HTML readings.
    const HeldCase cases[] = {
        {"what=1-3", PORT_FAILED, READINGS},
        {"what=8", PLAIN + "Er-14 \n", PLAIN + "Er-13 \n"},
        {"format=html&what=2-3", html + "Er-14 Er-14 " + tail,
         html +
             "Er-13 25.5\xB0"
             "C " +
             tail},
    };
    for (const HeldCase& c : cases) {
        // Held in an optional so that reset() closes the port, and frees it, before the second
        // kvpage run.
        std::optional<SerialLinePort> holder(std::in_place, LineDevice{BUS});
        ASSERT_TRUE(holder->is_open()) << "errno " << holder->last_open_errno();
        const test::ChildResult held = run_kvpage(c.query);
        holder.reset();
        const test::ChildResult freed = run_kvpage(c.query);

        EXPECT_EQ(held.exit_status, 0) << c.query;
        EXPECT_EQ(held.out, c.held) << c.query;
        EXPECT_EQ(held.err, "") << c.query;
        EXPECT_EQ(freed.exit_status, 0) << c.query;
        EXPECT_EQ(freed.out, c.freed) << c.query;
    }
}

TEST(KvpageFaults, PageDuringAServerSweepFailsAndTheServerReadsNormally)
{
    test::KvserverProcess server(BUS);
    ASSERT_TRUE(server.started()) << server.errors();
    test::UdpSocket client;
    ASSERT_TRUE(client.send(server.port(), request_bytes(1, 1, 3)));
    // The request is sent first, and the page is run only once the server's sweep is seen holding
    // the port.
    ASSERT_EQ(wait_for_lock_holder(-1, 3s), server.pid()) << "the server's sweep never took the port";

    const test::ChildResult page = run_kvpage("what=1-3");
    const std::optional<Bytes> answer = client.receive(3s);

    EXPECT_EQ(page.exit_status, 0);
    EXPECT_EQ(page.out, PORT_FAILED);
    ASSERT_TRUE(answer);
    // The page failing does not disturb the server's own sweep: its reply carries the normal
    // readings.
    EXPECT_EQ(*answer, ok_reply({5504, 0, 6528}, {0, -13, 0}));
    EXPECT_EQ(run_kvpage("what=1-3").out, READINGS) << "the port stayed locked after the server's sweep";
}

TEST(KvpageFaults, ServerRequestDuringAPageSweepFailsAndTheNextOneReads)
{
    test::KvserverProcess server(BUS);
    ASSERT_TRUE(server.started()) << server.errors();
    test::UdpSocket client;

    test::ChildResult page;
    // The page runs in its own thread, so that this thread can send the server request while the
    // page's sweep holds the port.
    std::thread browser([&page] { page = run_kvpage("what=1-3"); });
    // The server's pid is excluded, so the holder found is the kvpage child.
    const pid_t holder = wait_for_lock_holder(server.pid(), 3s);
    std::optional<Bytes> during;
    // The request is sent only if the page was seen holding the port; otherwise during stays
    // empty.
    if (holder > 0 && client.send(server.port(), request_bytes(1, 1, 3)))
        during = client.receive(3s);
    browser.join();

    // Checked only after join, so a failed assertion never leaves the thread running.
    ASSERT_GT(holder, 0) << "the page's sweep never took the port";
    EXPECT_EQ(page.exit_status, 0);
    EXPECT_EQ(page.out, READINGS);
    ASSERT_TRUE(during);
    // Every slot of the reply is -14 while the page holds the port.
    EXPECT_EQ(*during, ok_reply({}, {-14, -14, -14}));
    ASSERT_TRUE(client.send(server.port(), request_bytes(1, 1, 3)));
    const std::optional<Bytes> after = client.receive(3s);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, ok_reply({5504, 0, 6528}, {0, -13, 0}));
    EXPECT_EQ(server.errors(), "");
}

}  // namespace
}  // namespace kelvara
