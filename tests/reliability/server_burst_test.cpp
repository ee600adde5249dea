// kvserver as a process under many requests at once: a hundred clients with
// mixed ranges and means, a burst of 256 requests from one client followed by
// a newcomer, and a flood of stray datagrams while its standard error is a
// full pipe that nobody reads. Every request is answered from a sweep shared
// with whatever waited beside it. Prints its figures on lines that begin with
// "[reliability] ".

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/kvserver_process.h"
#include "tests/reliability/proc_files.h"
#include "tests/reliability/stray_reports.h"
#include "tests/support/udp_socket.h"
#include "tests/support/datagram_bytes.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::ok_reply;
using test::request_bytes;
using Clock = std::chrono::steady_clock;

// Sensors 1 and 2 read, 3 is missing, 4 NAKs, 5 and 6 read, 7 and 8 missing.
const char* const BUS = "sim:21.5,25.5,-,nak,-0.5,-25";

struct Exchange {
    Bytes request;
    Bytes reply;
};

const std::vector<Exchange> MIXED = {
    {request_bytes(1, 1, 8), ok_reply({5504, 6528, 0, 0, -128, -6400}, {0, 0, -13, -12, 0, 0, -13, -13})},
    {request_bytes(2, 1, 2), ok_reply({6016, 6528}, {0, 0})},
    {request_bytes(2, 5, 6), ok_reply({-3264, 0, 0, 0, -128, -6400}, {0})},
    {request_bytes(2, 2, 4), ok_reply({0, 6528}, {-2, 0, -13, -12})},
    {request_bytes(1, 4, 4), ok_reply({}, {0, 0, 0, -12})},
    {request_bytes(2, 7, 7), ok_reply({}, {-2, 0, 0, 0, 0, 0, -13})},
    {request_bytes(1, 2, 2), ok_reply({0, 6528}, {0, 0})},
    {request_bytes(3, 1, 1), test::bad_parameters_reply()},
};

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(ServerBurst, HundredClientsAtOnceAreAllAnsweredRightFromAFewSweeps)
{
    test::KvserverProcess server(BUS);
    ASSERT_TRUE(server.started()) << server.errors();
    constexpr std::size_t CLIENTS = 100;
    std::vector<std::unique_ptr<test::UdpSocket>> clients;
    for (std::size_t i = 0; i < CLIENTS; ++i) {
        clients.push_back(std::make_unique<test::UdpSocket>());
        ASSERT_TRUE(clients.back()->ok());
    }

    const auto start = Clock::now();
    for (std::size_t i = 0; i < CLIENTS; ++i)
        ASSERT_TRUE(clients[i]->send(server.port(), MIXED[i % MIXED.size()].request));
    std::size_t right = 0;
    double last_answer = 0;
    for (std::size_t i = 0; i < CLIENTS; ++i) {
        const std::optional<Bytes> answer = clients[i]->receive(5s);
        ASSERT_TRUE(answer) << "client " << i << " got no reply";
        last_answer = seconds_since(start);
        EXPECT_EQ(*answer, MIXED[i % MIXED.size()].reply) << "client " << i << ": " << test::hex(*answer);
        right += *answer == MIXED[i % MIXED.size()].reply ? 1 : 0;
    }
    std::printf("[reliability] burst: %zu clients at once: %zu answered right, the last after %.2f s\n", CLIENTS, right,
                last_answer);
    // A sweep takes about 0.55 s: a few sweeps, not one per request.
    EXPECT_LT(last_answer, 4.0);
    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.errors(), "");
}

TEST(ServerBurst, NewcomerBehind256QueuedRequestsIsAnsweredWithinAFewSweeps)
{
    test::KvserverProcess server(BUS);
    ASSERT_TRUE(server.started()) << server.errors();
    test::UdpSocket burst("127.0.0.1", 0, 1 << 20);
    test::UdpSocket newcomer;
    ASSERT_TRUE(burst.ok());
    ASSERT_TRUE(newcomer.ok());

    constexpr int BURST = 256;
    const Exchange& e = MIXED[0];
    for (int i = 0; i < BURST; ++i)
        ASSERT_TRUE(burst.send(server.port(), e.request)) << "request " << i;
    // On a busy machine the burst may fill the server's queue before it
    // drains it: a newcomer the kernel dropped asks again (the drop counter
    // says so), and its time counts from the try that got through.
    auto start = Clock::now();
    std::optional<Bytes> answer;
    int newcomer_drops = 0;
    for (int tries = 0; !answer && tries < 3; ++tries) {
        const std::optional<test::UdpSocketFigures> before = test::udp_socket_on_port(server.port());
        ASSERT_TRUE(before);
        start = Clock::now();
        ASSERT_TRUE(newcomer.send(server.port(), MIXED[1].request));
        answer = newcomer.receive(5s);
        const std::optional<test::UdpSocketFigures> after = test::udp_socket_on_port(server.port());
        ASSERT_TRUE(after);
        if (answer || after->drops == before->drops)
            break;
        ++newcomer_drops;
    }
    const double newcomer_seconds = seconds_since(start);
    ASSERT_TRUE(answer) << "the newcomer got no reply";
    EXPECT_EQ(*answer, MIXED[1].reply) << test::hex(*answer);

    int right = 0;
    int received = 0;
    while (std::optional<Bytes> reply = burst.receive(received < BURST ? 3000ms : 0ms)) {
        ++received;
        right += *reply == e.reply ? 1 : 0;
    }
    const std::optional<test::UdpSocketFigures> socket = test::udp_socket_on_port(server.port());
    ASSERT_TRUE(socket);
    std::printf("[reliability] burst: %d queued requests then a newcomer: newcomer answered after %.2f s; "
                "%d of the %d answered right; kernel drops %ld\n",
                BURST, newcomer_seconds, right, BURST, socket->drops);
    EXPECT_LT(newcomer_seconds, 3.0);
    // The server's queue holds a whole round and the newcomer: the kernel
    // drops nothing, so no one has to ask twice.
    EXPECT_EQ(socket->drops, 0);
    EXPECT_EQ(newcomer_drops, 0);
    EXPECT_EQ(received, BURST - (socket->drops - newcomer_drops));
    EXPECT_EQ(right, received);
    EXPECT_EQ(server.errors(), "");
}

// A log pipe that nobody reads, already full: the flood's reports cannot be
// written, and serving goes on regardless. Once the pipe is read, the summary
// at the end of the window tells what happened.
TEST(ServerBurst, FloodOfStraysWithAFullUnreadStandardErrorLeavesTheServerAnswering)
{
    const std::string fifo = test::temp_dir() + "/kvserver-errors";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const std::string chunk(4096, 'x');
    std::size_t filled = 0;
    for (ssize_t n = 0; (n = ::write(filler, chunk.data(), chunk.size())) > 0;)
        filled += static_cast<std::size_t>(n);
    for (ssize_t n = 0; (n = ::write(filler, "x", 1)) > 0;)
        filled += static_cast<std::size_t>(n);
    ::close(filler);

    test::KvserverProcess server(BUS, {}, fifo);
    ASSERT_TRUE(server.started());
    test::UdpSocket flood;
    test::UdpSocket client;
    constexpr int STRAYS = 5000;
    const auto start = Clock::now();
    for (int i = 0; i < STRAYS; ++i)
        ASSERT_TRUE(flood.send(server.port(), Bytes(static_cast<std::size_t>(i % 7), 0x54)));
    const double flood_seconds = seconds_since(start);
    // The kernel drops what overflows the server's queue while the flood
    // lasts, perhaps the request too: ask again, a second apart.
    std::optional<Bytes> answer;
    int tries = 0;
    while (!answer && tries < 3) {
        ASSERT_TRUE(client.send(server.port(), MIXED[1].request));
        ++tries;
        answer = client.receive(1s);
    }
    ASSERT_TRUE(answer) << "no answer behind the flood";
    EXPECT_EQ(*answer, MIXED[1].reply);
    const double answer_seconds = seconds_since(start);
    EXPECT_TRUE(server.running());

    // Read the pipe now, then wait for the window's summary.
    std::string errors;
    std::vector<char> buffer(1 << 16);
    const auto deadline = Clock::now() + 12s;
    while (Clock::now() < deadline && errors.find("server: in the last 10 s: ") == std::string::npos) {
        const ssize_t n = ::read(reader, buffer.data(), buffer.size());
        if (n > 0)
            errors.append(buffer.data(), static_cast<std::size_t>(n));
        else
            std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(100ms);
    for (ssize_t n = 0; (n = ::read(reader, buffer.data(), buffer.size())) > 0;)
        errors.append(buffer.data(), static_cast<std::size_t>(n));
    ::close(reader);
    // The window's summary comes 10 s after its first stray: every reply to
    // the requests sent waits in the client's queue by now.
    int replies = 1;
    while (client.receive(0ms))
        ++replies;
    ASSERT_GE(errors.size(), filled);
    const std::string reports_text = errors.substr(filled);
    const test::StrayReports reports = test::stray_reports(reports_text);
    const std::optional<test::UdpSocketFigures> socket = test::udp_socket_on_port(server.port());
    ASSERT_TRUE(socket);

    std::printf("[reliability] flood: %d stray datagrams sent in %.2f s into a full unread pipe; a request after "
                "them answered after %.2f s; then %zu report lines: %zu single, %zu summary (%zu strays summed, "
                "%zu lines lost); kernel drops %ld; requests sent %d\n",
                STRAYS, flood_seconds, answer_seconds, test::count_lines(reports_text, "server: "),
                reports.single_lines, reports.summary_lines, reports.summed, reports.lost_lines, socket->drops, tries);
    EXPECT_LT(answer_seconds, 4.0);
    // The ten lines of the window were lost in the full pipe; the summary
    // counts them and every other stray that reached the server.
    EXPECT_EQ(reports.single_lines, 0u);
    EXPECT_EQ(reports.summary_lines, 1u);
    EXPECT_EQ(reports.lost_lines, 10u);
    EXPECT_EQ(reports.summed + 10, static_cast<std::size_t>(STRAYS + tries - replies - socket->drops));
}

}  // namespace
}  // namespace kelvara
