#include "net/reply_wait.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <poll.h>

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

    std::size_t size = 0;

    ReplyWait wait(std::chrono::milliseconds limit) { return await_reply(client.fd(), server, reply, limit, &size); }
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
        {"254 bytes", {{PeerStep::server, filled(254, 0x33)}}, ReplyWait::arrived},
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
        if (c.outcome == ReplyWait::timed_out)
            continue;
        const Bytes& sent = c.script.back().bytes;
        // The whole datagram's size, even where only a reply's worth is kept.
        EXPECT_EQ(exchange.size, sent.size());
        if (c.outcome != ReplyWait::arrived)
            continue;
        EXPECT_EQ(0, std::memcmp(exchange.reply, sent.data(), REPLY_SIZE));
    }
}

// Time as the wait sees it, moved on by the wait itself: a poll that finds
// nothing queued takes its whole timeout at once, unless a scripted datagram
// is due before then, which goes out at its time. The outcome and the time it
// took are then exact, however loaded the machine.
class SimulatedClock final : public WaitClock {
public:
    struct Datagram {
        std::chrono::milliseconds at;
        const UdpSocket* from;
        Bytes bytes;
    };

    SimulatedClock(sockaddr_in to, std::vector<Datagram> script) : to_(to), script_(std::move(script)) {}

    std::chrono::steady_clock::time_point now() override { return start_ + elapsed_; }

    int poll(pollfd& watch, int timeout_ms) override
    {
        const int queued = ::poll(&watch, 1, 0);
        if (queued != 0)
            return queued;
        const auto until = elapsed_ + std::chrono::milliseconds(timeout_ms);
        if (next_ < script_.size() && script_[next_].at <= until) {
            const Datagram& due = script_[next_++];
            elapsed_ = due.at;
            due.from->send_to(to_, due.bytes);
            // On loopback the datagram is queued once the send returns.
            return ::poll(&watch, 1, 5000);
        }
        elapsed_ = until;
        return 0;
    }

    std::chrono::milliseconds elapsed() const { return elapsed_; }

private:
    const std::chrono::steady_clock::time_point start_{};
    std::chrono::milliseconds elapsed_{0};
    sockaddr_in to_;
    std::vector<Datagram> script_;
    std::size_t next_ = 0;
};

// The client's socket, the server's and two strangers', on loopback.
struct SimulatedExchange {
    UdpSocket client;
    UdpSocket server;
    UdpSocket stranger_port;
    UdpSocket stranger_address{"127.0.0.2", server.port()};
    std::uint8_t reply[REPLY_SIZE] = {};

    ReplyWait wait(SimulatedClock& clock, std::chrono::milliseconds limit)
    {
        return await_reply(client.fd(), server.address(), reply, limit, nullptr, clock);
    }
};

TEST(AwaitReply, StrangersDoNotMoveTheDeadline)
{
    // Strangers for two seconds: a deadline each of them moved would end
    // the wait no sooner than 2.3 s.
    SimulatedExchange exchange;
    std::vector<SimulatedClock::Datagram> script;
    for (int i = 1; i <= 20; ++i)
        script.push_back({i * 100ms, &exchange.stranger_port, reply_with_text("port")});
    SimulatedClock clock(exchange.client.address(), script);
    EXPECT_EQ(exchange.wait(clock, 300ms), ReplyWait::timed_out);
    EXPECT_EQ(clock.elapsed(), 300ms);
}

// Each poll gets the time left, not the whole wait again: a stranger's
// datagram just before the deadline, then silence, ends the wait on time
// (a fresh whole wait after it would end at 1.9 s).
TEST(AwaitReply, AStrangerJustBeforeTheDeadlineDoesNotExtendTheWait)
{
    SimulatedExchange exchange;
    for (const UdpSocket* stranger : {&exchange.stranger_port, &exchange.stranger_address}) {
        SCOPED_TRACE(stranger == &exchange.stranger_port ? "another port" : "another address");
        if (!stranger->ok())
            continue;
        SimulatedClock clock(exchange.client.address(), {{900ms, stranger, reply_with_text("stray")}});
        EXPECT_EQ(exchange.wait(clock, 1000ms), ReplyWait::timed_out);
        EXPECT_EQ(clock.elapsed(), 1000ms);
    }
}

// The server's reply just before the deadline still counts, after strangers.
TEST(AwaitReply, TheServersReplyJustBeforeTheDeadlineCounts)
{
    SimulatedExchange exchange;
    SimulatedClock clock(exchange.client.address(), {{500ms, &exchange.stranger_port, reply_with_text("port")},
                                                     {999ms, &exchange.server, reply_with_text("late")}});
    EXPECT_EQ(exchange.wait(clock, 1000ms), ReplyWait::arrived);
    EXPECT_EQ(clock.elapsed(), 999ms);
    EXPECT_STREQ(reinterpret_cast<const char*>(exchange.reply) + 26, "late");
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
