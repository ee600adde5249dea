// kvserver under a flood of valid requests from one address, 2,000 a second,
// whose sender never reads a reply: twenty requests from other addresses,
// spread over the flood, are each answered within a few sweeps, and the
// flooder gets its budget (a burst of 300, then 50 a second) and the slip
// (one in 64 of the rest), the rest of its requests counted in the summary.
// And a trusted source (127.0.0.1, kvserver's default) has no budget, while
// the rest of loopback has. Bounded: about 3 s of flood, 30 s at most.
// Prints its
// figures on lines that begin with "[reliability] ".

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/reliability/proc_files.h"
#include "tests/reliability/stray_reports.h"
#include "tests/support/datagram_bytes.h"
#include "tests/support/kvserver_process.h"
#include "tests/support/test_env.h"
#include "tests/support/udp_socket.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const BUS = "sim:21.5,25.5";

TEST(ServerFlood, OneAddressFloodingValidRequestsStarvesNoOne)
{
    const test::ScopedEnv window("KELVARA_REPORT_WINDOW_S", "1");
    test::KvserverProcess server(BUS);
    ASSERT_TRUE(server.started()) << server.errors();
    // Room for every reply the flooder could get, read only at the end.
    test::UdpSocket flooder("127.0.0.2", 0, 1 << 20);
    ASSERT_TRUE(flooder.ok());
    constexpr int OTHERS = 20;
    std::vector<std::unique_ptr<test::UdpSocket>> others;
    for (int i = 0; i < OTHERS; ++i) {
        others.push_back(std::make_unique<test::UdpSocket>(("127.0.3." + std::to_string(i + 1)).c_str()));
        ASSERT_TRUE(others.back()->ok());
    }
    const test::Bytes request = test::request_bytes(1, 1, 2);
    const test::Bytes reply = test::ok_reply({5504, 6528}, {0, 0});

    // 2,000 a second, 20 every 10 ms, until every other address has had its
    // answer (30 s at most); the other addresses ask one each, 100 ms apart,
    // once the flood is under way.
    constexpr int RATE = 2000;
    std::atomic<bool> flooding{true};
    int flood_sent = 0;
    const auto flood_start = Clock::now();
    std::thread flood([&] {
        while (flooding && Clock::now() - flood_start < 30s) {
            const auto due = static_cast<int>(std::chrono::duration<double>(Clock::now() - flood_start).count() * RATE);
            for (; flood_sent < due; ++flood_sent)
                flooder.send(server.port(), request);
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<Clock::time_point> sent_at(OTHERS);
    std::vector<double> waited(OTHERS, -1.0);
    int answered = 0;
    int asked = 0;
    const auto others_start = flood_start + 500ms;
    while (Clock::now() < others_start + 10s && (asked < OTHERS || answered < OTHERS)) {
        if (asked < OTHERS && Clock::now() >= others_start + asked * 100ms) {
            sent_at[static_cast<std::size_t>(asked)] = Clock::now();
            ASSERT_TRUE(others[static_cast<std::size_t>(asked)]->send(server.port(), request));
            ++asked;
        }
        for (int i = 0; i < asked; ++i) {
            const auto at = static_cast<std::size_t>(i);
            if (waited[at] >= 0)
                continue;
            if (const std::optional<test::Bytes> answer = others[at]->receive(0ms)) {
                waited[at] = std::chrono::duration<double>(Clock::now() - sent_at[at]).count();
                answered += *answer == reply ? 1 : 0;
            }
        }
        std::this_thread::sleep_for(1ms);
    }
    flooding = false;
    flood.join();
    const double flood_seconds = std::chrono::duration<double>(Clock::now() - flood_start).count();
    double slowest = 0;
    for (const double w : waited)
        slowest = std::max(slowest, w < 0 ? 99.0 : w);
    // The flood's last requests are answered or counted within a sweep and a
    // window of 1 s, whose summaries count what the flooder was refused.
    int flooder_replies = 0;
    test::StrayReports reports;
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
        while (flooder.receive(0ms))
            ++flooder_replies;
        reports = test::stray_reports(server.errors());
        if (reports.dropped_readings + static_cast<std::size_t>(flooder_replies) >=
            static_cast<std::size_t>(flood_sent))
            break;
        std::this_thread::sleep_for(100ms);
    }
    const std::optional<test::UdpSocketFigures> socket = test::udp_socket_on_port(server.port());
    ASSERT_TRUE(socket);
    std::printf("[reliability] flood: %d valid requests from one address in %.1f s, never read: %d of %d other "
                "addresses answered, the slowest after %.2f s; flooder answered %d times (%.0f a second), %zu "
                "counted unanswered; kernel drops %ld\n",
                flood_sent, flood_seconds, answered, OTHERS, slowest, flooder_replies, flooder_replies / flood_seconds,
                reports.dropped_readings, socket->drops);

    EXPECT_EQ(answered, OTHERS);
    // A sweep takes about 0.55 s: an answer within two of them, and slack
    // for a loaded machine.
    EXPECT_LT(slowest, 3.0);
    // A burst of 300, then 50 a second, and one in 64 of what is over that.
    EXPECT_GE(flooder_replies, 300);
    EXPECT_LE(flooder_replies, 300 + static_cast<int>(50 * flood_seconds) + 1 + flood_sent / 64);
    // Everything else the flooder sent left the queue and was counted.
    EXPECT_EQ(static_cast<std::size_t>(flooder_replies) + reports.dropped_readings,
              static_cast<std::size_t>(flood_sent) - static_cast<std::size_t>(socket->drops));
    EXPECT_EQ(reports.single_lines, 0u);
    EXPECT_TRUE(server.running());
}

// 600 requests at once, over the burst of 300, from each of 127.0.0.1 (trusted
// by default: kvpage behind a web server, kvmqtt, a local scraper) and
// 127.0.0.2 (not): the first gets every answer, the second its budget.
TEST(ServerFlood, TrustedLoopbackHasNoBudgetTheRestOfLoopbackHas)
{
    test::KvserverProcess server(BUS);
    ASSERT_TRUE(server.started()) << server.errors();
    constexpr int SENT = 600;
    const test::Bytes request = test::request_bytes(1, 1, 2);
    int answers[2] = {0, 0};
    const char* const sources[2] = {"127.0.0.1", "127.0.0.2"};
    for (int s = 0; s < 2; ++s) {
        test::UdpSocket client(sources[s], 0, 1 << 20);
        ASSERT_TRUE(client.ok());
        for (int i = 0; i < SENT; ++i)
            ASSERT_TRUE(client.send(server.port(), request));
        while (client.receive(answers[s] < SENT ? 3000ms : 500ms))
            ++answers[s];
    }
    const std::optional<test::UdpSocketFigures> socket = test::udp_socket_on_port(server.port());
    ASSERT_TRUE(socket);
    std::printf("[reliability] trusted: %d requests at once from 127.0.0.1: %d answered; from 127.0.0.2: %d "
                "answered; kernel drops %ld\n",
                SENT, answers[0], answers[1], socket->drops);
    ASSERT_EQ(socket->drops, 0) << "the counts below assume every request reached the server";
    EXPECT_EQ(answers[0], SENT);
    // The burst, and one in 64 of the 300 over it.
    EXPECT_EQ(answers[1], 300 + 300 / 64);
}

}  // namespace
}  // namespace kelvara
