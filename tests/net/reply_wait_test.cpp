#include "net/reply_wait.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/support/scripted_peer.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::PeerStep;
using test::ScriptedPeer;
using test::UdpSocket;

// The client's side: one socket that has sent the peer a request.
struct Exchange {
    ScriptedPeer peer;
    UdpSocket client;
    sockaddr_in server{};
    std::uint8_t reply[REPLY_SIZE] = {};

    explicit Exchange(std::vector<PeerStep> script) : peer(std::move(script), 3000ms)
    {
        server = test::loopback_address(peer.port());
        client.send_to(server, Bytes{0x54, 0x68, 0, 0, 1, 1, 1});
    }

    ReplyWait wait(std::chrono::milliseconds limit) { return await_reply(client.fd(), server, reply, limit); }
};

Bytes reply_with_text(const char* text)
{
    return test::reply_bytes(0, {}, {}, text);
}

Bytes filled(std::size_t size, std::uint8_t value)
{
    return Bytes(size, value);
}

TEST(AwaitReply, TakesTheFirstDatagramFromTheServer)
{
    const struct {
        const char* name;
        std::vector<PeerStep> script;
        ReplyWait outcome;
    } cases[] = {
        {"reply", {{PeerStep::server, reply_with_text("server")}}, ReplyWait::arrived},
        {"longer than a reply", {{PeerStep::server, filled(200, 0x11)}}, ReplyWait::arrived},
        {"strangers first",
         {{PeerStep::stranger_port, reply_with_text("port")},
          {PeerStep::stranger_address, reply_with_text("address")},
          {PeerStep::server, reply_with_text("server")}},
         ReplyWait::arrived},
        {"short", {{PeerStep::server, filled(153, 0x22)}}, ReplyWait::short_reply},
        {"empty", {{PeerStep::server, {}}}, ReplyWait::short_reply},
        {"short after a stranger's full one",
         {{PeerStep::stranger_port, reply_with_text("port")}, {PeerStep::server, filled(10, 0)}},
         ReplyWait::short_reply},
        {"only strangers", {{PeerStep::stranger_port, reply_with_text("port")}}, ReplyWait::timed_out},
        {"nothing", {}, ReplyWait::timed_out},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Exchange exchange(c.script);
        ASSERT_EQ(exchange.wait(500ms), c.outcome);
        if (c.outcome != ReplyWait::arrived)
            continue;
        const Bytes& sent = c.script.back().bytes;
        EXPECT_EQ(0, std::memcmp(exchange.reply, sent.data(), REPLY_SIZE));
    }
}

// The lower bounds are exact: the wait never ends early. The upper ones only
// need to tell the wait from one that starts again, which would last a whole
// second or more longer, and leave a loaded machine that much to spare.
TEST(AwaitReply, StrangersDoNotMoveTheDeadline)
{
    // Strangers for two seconds: a deadline each of them moved would end
    // the wait no sooner than 2.3 s.
    std::vector<PeerStep> script;
    for (int i = 0; i < 20; ++i)
        script.push_back({PeerStep::stranger_port, reply_with_text("port"), 100ms});
    Exchange exchange(script);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange.wait(300ms), ReplyWait::timed_out);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 1500ms);
}

// Each poll gets the time left, not the whole wait again: a stranger's
// datagram just before the deadline, then silence, ends the wait on time.
TEST(AwaitReply, AStrangerJustBeforeTheDeadlineDoesNotExtendTheWait)
{
    constexpr auto limit = 1000ms;
    constexpr auto stray_at = 900ms;
    for (const PeerStep::Sender sender : {PeerStep::stranger_port, PeerStep::stranger_address}) {
        SCOPED_TRACE(sender == PeerStep::stranger_port ? "another port" : "another address");
        Exchange exchange({{sender, reply_with_text("stray"), stray_at}});
        if (sender == PeerStep::stranger_address && !exchange.peer.has_stranger_address())
            continue;
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(exchange.wait(limit), ReplyWait::timed_out);
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_GE(took, limit);
        // A fresh whole wait after the stray datagram would end near 1.9 s.
        EXPECT_LT(took, limit + 600ms);
    }
}

TEST(AwaitReply, ALateReplyWithinTheWaitCounts)
{
    Exchange exchange({{PeerStep::stranger_port, reply_with_text("port"), 100ms},
                       {PeerStep::server, reply_with_text("late"), 200ms}});
    EXPECT_EQ(exchange.wait(1000ms), ReplyWait::arrived);
    EXPECT_STREQ(reinterpret_cast<const char*>(exchange.reply) + 26, "late");
}

TEST(AwaitReply, AnErrorOfTheReceiveIsNoTimeout)
{
    // Readable but no socket: the receive itself fails.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], "x", 1), 1);
    sockaddr_in server{};
    std::uint8_t reply[REPLY_SIZE];
    EXPECT_EQ(await_reply(ends[0], server, reply, 2000ms), ReplyWait::receive_failed);
    EXPECT_EQ(errno, ENOTSOCK);
    ::close(ends[0]);
    ::close(ends[1]);
}

}  // namespace
}  // namespace kelvara
