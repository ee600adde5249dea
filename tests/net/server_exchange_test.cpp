// One exchange with kvserver against a scripted peer on loopback: what each
// reply, or the lack of one, gives; and the wait a program takes from its
// test-only setting.

#include "net/server_exchange.h"

#include <array>
#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

#include "tests/support/scripted_peer.h"
#include "tests/support/udp_socket.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using test::PeerStep;
using test::ScriptedPeer;

TEST(ServerReplyWait, FiveSecondsUnlessAPositiveNumberIsGiven)
{
    const struct {
        const char* text;
        long long ms;
    } cases[] = {{nullptr, 5000}, {"", 5000}, {"abc", 5000}, {"0", 5000}, {"-20", 5000}, {"250", 250}, {"1", 1}};
    for (const auto& c : cases)
        EXPECT_EQ(server_reply_wait(c.text).count(), c.ms) << (c.text ? c.text : "(null)");
}

TEST(AskKvserver, OnlyAGoodReplyFromThatServerGivesReadings)
{
    struct Case {
        const char* what;
        PeerStep step;
        bool mean;
        bool answered;
        std::array<int, 8> statuses;
        std::array<std::int16_t, 8> words;
    } cases[] = {
        {"readings",
         {PeerStep::server, test::ok_reply({0, 5504, -128}, {0, 0, -12})},
         false,
         true,
         {0, 0, -12},
         {0, 5504, -128}},
        {"mean in slot 1", {PeerStep::server, test::ok_reply({5504}, {0})}, true, true, {}, {5504}},
        {"refused", {PeerStep::server, test::bad_parameters_reply()}, false, false, {}, {}},
        {"short", {PeerStep::server, test::Bytes(100, 0)}, false, false, {}, {}},
        {"from another port", {PeerStep::stranger_port, test::ok_reply({0, 5504}, {0, 0})}, false, false, {}, {}},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer({c.step}, 3000ms);
        const auto readings = ask_kvserver(test::loopback_address(peer.port()), c.mean, 2, 3, 500ms);
        ASSERT_EQ(readings.has_value(), c.answered) << c.what;
        EXPECT_EQ(peer.request(), test::Bytes({'T', 'h', 0, 0, static_cast<std::uint8_t>(c.mean ? 2 : 1), 2, 3}))
            << c.what;
        if (!readings)
            continue;
        EXPECT_EQ(readings->first(), c.mean ? 1 : 2) << c.what;
        EXPECT_EQ(readings->last(), c.mean ? 1 : 3) << c.what;
        EXPECT_EQ(readings->status, c.statuses) << c.what;
        EXPECT_EQ(readings->word, c.words) << c.what;
    }
}

}  // namespace
}  // namespace kelvara
