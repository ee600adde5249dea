// One pass of the request loop over loopback with a scripted sweep, the
// receive errors that may end the server, and the start-up failures.

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/sweep_progress.h"
#include "sensorbus/bus_clock.h"
#include "server/server_loop.h"
#include "tests/server/scripted_sweep.h"
#include "tests/support/captured_stderr.h"
#include "tests/support/datagram_bytes.h"
#include "tests/support/no_pauses.h"
#include "tests/support/udp_socket.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;

struct ErrnoCase {
    int errno_value;
    bool repeats;
};

void PrintTo(const ErrnoCase& c, std::ostream* os)
{
    *os << "errno " << c.errno_value;
}

class RecvErrorRepeats : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(RecvErrorRepeats, OnlyDescriptorAndArgumentFaultsEndTheServer)
{
    EXPECT_EQ(recv_error_repeats(GetParam().errno_value), GetParam().repeats);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecvErrorRepeats,
                         ::testing::Values(ErrnoCase{EBADF, true}, ErrnoCase{ENOTSOCK, true}, ErrnoCase{EFAULT, true},
                                           ErrnoCase{EINVAL, true}, ErrnoCase{ENOTCONN, true},
                                           ErrnoCase{EOPNOTSUPP, true}, ErrnoCase{EINTR, false},
                                           ErrnoCase{EAGAIN, false}, ErrnoCase{ENOMEM, false},
                                           ErrnoCase{ENOBUFS, false}, ErrnoCase{ECONNREFUSED, false},
                                           ErrnoCase{ENETUNREACH, false}, ErrnoCase{EHOSTUNREACH, false},
                                           ErrnoCase{ECONNRESET, false}));

// The server's side: a loopback socket whose blocking receives give up after
// two seconds, so that no wait in these tests may hang.
class ServerSocket : public test::UdpSocket {
public:
    ServerSocket()
    {
        const timeval timeout{2, 0};
        if (!ok() || ::setsockopt(fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
            ADD_FAILURE() << "no loopback socket: errno " << errno;
    }
};

// The datagram already waiting on socket, or nothing (no wait at all).
test::Bytes take_waiting(const test::UdpSocket& socket)
{
    return socket.receive(0ms).value_or(test::Bytes{});
}
// One round of the loop with standard error as its report sink, as the
// server has it.
ServeOutcome serve_round_on_fd(int sock, const ReadSensors& sweep)
{
    static const auto room = std::make_unique<LoopState>(write_report_to_stderr);
    SystemSocket socket(sock);
    return serve_round(socket, sweep, *room);
}

// Sensors 1 to 8 read 1, 2, ... 8 degrees.
const test::ScriptedBus ONE_TO_EIGHT = {
    {{256, 0}, {512, 0}, {768, 0}, {1024, 0}, {1280, 0}, {1536, 0}, {1792, 0}, {2048, 0}}};

ReadSensors counting_sweep(test::SweepLog& log)
{
    return test::scripted_sweep(ONE_TO_EIGHT, log);
}

struct DatagramCase {
    const char* name;
    std::vector<std::uint8_t> datagram;
    ServeOutcome outcome;
    const char* message;
    std::vector<std::uint8_t> reply_head;  // first reply bytes; empty: no reply at all
    int sweeps;
};

void PrintTo(const DatagramCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServeRound : public ::testing::TestWithParam<DatagramCase> {};

TEST_P(ServeRound, AnswersSevenByteRequestsAndReportsOthers)
{
    const DatagramCase& c = GetParam();
    ServerSocket server;
    test::UdpSocket client;
    ASSERT_TRUE(client.send_to(server.address(), c.datagram));

    test::SweepLog log;
    test::CapturedStderr err;
    EXPECT_EQ(serve_round_on_fd(server.fd(), counting_sweep(log)), c.outcome);
    EXPECT_EQ(err.text(), c.message);
    EXPECT_EQ(log.calls, c.sweeps);

    const std::vector<std::uint8_t> reply = take_waiting(client);
    if (c.reply_head.empty()) {
        EXPECT_TRUE(reply.empty()) << "got " << reply.size() << " bytes";
    }
    else {
        ASSERT_EQ(reply.size(), REPLY_SIZE);
        EXPECT_EQ(std::vector<std::uint8_t>(reply.begin(), reply.begin() + c.reply_head.size()), c.reply_head);
    }
}

const std::vector<std::uint8_t> READINGS_2_3 = {0x54, 0x68, 0x00, 0x00, 0x01, 0x02, 0x03};

// One case a row.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, ServeRound,
    ::testing::Values(
        DatagramCase{"readings", READINGS_2_3, ServeOutcome::answered, "",
                     {0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00}, 1},
        DatagramCase{"bad_magic_is_answered", {0x54, 0x48, 0x00, 0x00, 0x01, 0x02, 0x03}, ServeOutcome::answered,
                     "", {0xFF, 0x00, 0x00, 0x00}, 0},
        DatagramCase{"six_bytes", {0x54, 0x68, 0x00, 0x00, 0x01, 0x02}, ServeOutcome::ignored,
                     "server: ignored datagram of 6 bytes\n", {}, 0},
        DatagramCase{"eight_bytes", {0x54, 0x68, 0x00, 0x00, 0x01, 0x02, 0x03, 0x00}, ServeOutcome::ignored,
                     "server: ignored datagram of 8 bytes\n", {}, 0},
        DatagramCase{"empty", {}, ServeOutcome::ignored, "server: ignored datagram of 0 bytes\n", {}, 0},
        DatagramCase{"reply_sized", std::vector<std::uint8_t>(154, 0x54), ServeOutcome::ignored,
                     "server: ignored datagram of 154 bytes\n", {}, 0},
        DatagramCase{"large", std::vector<std::uint8_t>(4000, 0x54), ServeOutcome::ignored,
                     "server: ignored datagram of 4000 bytes\n", {}, 0}));
// clang-format on

TEST(ServeRound, IgnoredDatagramDoesNotDisturbTheNextRequest)
{
    ServerSocket server;
    test::UdpSocket client;
    ASSERT_TRUE(client.send_to(server.address(), {0x54, 0x68, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04}));
    ASSERT_TRUE(client.send_to(server.address(), READINGS_2_3));
    test::SweepLog log;
    test::CapturedStderr err;
    EXPECT_EQ(serve_round_on_fd(server.fd(), counting_sweep(log)), ServeOutcome::ignored);
    EXPECT_EQ(serve_round_on_fd(server.fd(), counting_sweep(log)), ServeOutcome::answered);
    EXPECT_EQ(err.text(), "server: ignored datagram of 8 bytes\n");
    EXPECT_EQ(take_waiting(client).size(), REPLY_SIZE);
}

// Everything already waiting shares the first request's round: strays are
// reported, a refused request answered, and the rest read in one sweep.
TEST(ServeRound, WaitingRequestsShareOneSweepAndEachGetsItsReply)
{
    ServerSocket server;
    test::UdpSocket first_client;
    test::UdpSocket second_client;
    ASSERT_TRUE(first_client.send_to(server.address(), READINGS_2_3));
    ASSERT_TRUE(second_client.send_to(server.address(), {0x54, 0x68, 0x00}));
    ASSERT_TRUE(second_client.send_to(server.address(), {0x54, 0x68, 0x00, 0x00, 0x02, 0x05, 0x06}));
    ASSERT_TRUE(first_client.send_to(server.address(), {0x54, 0x68, 0x00, 0x00, 0x07, 0x01, 0x01}));
    ASSERT_TRUE(first_client.send_to(server.address(), {0x54, 0x68, 0x00, 0x00, 0x01, 0x08, 0x08}));

    test::SweepLog log;
    test::CapturedStderr err;
    EXPECT_EQ(serve_round_on_fd(server.fd(), counting_sweep(log)), ServeOutcome::answered);
    EXPECT_EQ(err.text(), "server: ignored datagram of 3 bytes\n");
    EXPECT_EQ(log.calls, 1);

    // The refused request is answered before the sweep, the rest in order.
    const test::Bytes refused = take_waiting(first_client);
    const test::Bytes readings = take_waiting(first_client);
    const test::Bytes last = take_waiting(first_client);
    const test::Bytes mean = take_waiting(second_client);
    ASSERT_EQ(refused.size(), REPLY_SIZE);
    ASSERT_EQ(readings.size(), REPLY_SIZE);
    ASSERT_EQ(last.size(), REPLY_SIZE);
    ASSERT_EQ(mean.size(), REPLY_SIZE);
    EXPECT_EQ(refused[0], 0xFE);
    EXPECT_EQ(std::vector<std::uint8_t>(readings.begin(), readings.begin() + 10),
              (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00}));
    // Sensor 8 only: 8 degrees in slot 7, nothing in the slots the others read.
    EXPECT_EQ(std::vector<std::uint8_t>(last.begin(), last.begin() + 18),
              (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x00}));
    // The mean of 5 and 6 degrees in slot 0, the readings of its own range.
    EXPECT_EQ(std::vector<std::uint8_t>(mean.begin(), mean.begin() + 16),
              (std::vector<std::uint8_t>{0, 0, 0x05, 0x80, 0, 0, 0, 0, 0, 0, 0x05, 0x00, 0x06, 0x00, 0, 0}));
    EXPECT_TRUE(take_waiting(first_client).empty());
}

// The service socket on a free loopback port, or -1 with the reason as a
// failure of the test.
int open_loopback_service(int& port)
{
    port = test::free_udp_port();
    if (port <= 0) {
        ADD_FAILURE() << "no free UDP port";
        return -1;
    }
    FatalFailure failed;
    const int sock = open_service_socket(port, ipv4_address(htonl(INADDR_LOOPBACK)), failed);
    if (sock < 0)
        ADD_FAILURE() << failed.message;
    return sock;
}

// kvserver asks for a receive queue of 1 MiB, which the kernel doubles for
// its own bookkeeping, within the system's cap.
TEST(OpenServiceSocket, AsksForAQueueOfOneMebibyte)
{
    int port = 0;
    const int sock = open_loopback_service(port);
    ASSERT_GE(sock, 0);
    int booked = 0;
    socklen_t length = sizeof booked;
    ASSERT_EQ(::getsockopt(sock, SOL_SOCKET, SO_RCVBUF, &booked, &length), 0);
    ::close(sock);
    long cap = 0;
    std::FILE* file = std::fopen("/proc/sys/net/core/rmem_max", "r");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fscanf(file, "%ld", &cap), 1);
    std::fclose(file);
    EXPECT_EQ(booked, 2 * std::min(1024L * 1024L, cap));
}

// Before the server reads anything, its socket's queue holds a whole round of
// 1,024 requests and a newcomer: the kernel's default would drop most of them.
TEST(OpenServiceSocket, QueueHoldsAWholeRoundAndANewcomer)
{
    int port = 0;
    const int sock = open_loopback_service(port);
    ASSERT_GE(sock, 0);
    test::UdpSocket client;
    const std::size_t waiting = 1024 + 1;
    for (std::size_t i = 0; i < waiting; ++i)
        ASSERT_TRUE(client.send(port, READINGS_2_3)) << i;
    std::size_t queued = 0;
    std::uint8_t bytes[REQUEST_SIZE];
    while (::recv(sock, bytes, sizeof bytes, MSG_DONTWAIT) == static_cast<ssize_t>(REQUEST_SIZE))
        ++queued;
    ::close(sock);
    EXPECT_EQ(queued, waiting);
}

TEST(ServeRound, PassingReceiveFailureIsReportedAndReturns)
{
    ServerSocket server;
    timeval short_wait{0, 20000};  // nothing arrives: the receive fails with EAGAIN
    ASSERT_EQ(::setsockopt(server.fd(), SOL_SOCKET, SO_RCVTIMEO, &short_wait, sizeof short_wait), 0);
    test::SweepLog log;
    test::CapturedStderr err;
    EXPECT_EQ(serve_round_on_fd(server.fd(), counting_sweep(log)), ServeOutcome::receive_failed);
    EXPECT_EQ(err.text(), "server: recvfrom error (" + std::to_string(EAGAIN) + ")\n");
    EXPECT_EQ(log.calls, 0);
}

// A receive failure that would come back on every call ends the loop: it is
// returned, not printed, with errno kept for the report.
TEST(ServeRound, ReceiveOnABadDescriptorIsReturnedUnreported)
{
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    test::SweepLog log;
    {
        test::CapturedStderr err;
        EXPECT_EQ(serve_round_on_fd(pipe_ends[0], counting_sweep(log)), ServeOutcome::receive_broken);
        EXPECT_EQ(errno, ENOTSOCK);
        EXPECT_EQ(err.text(), "");
    }
    // The capture first: its own descriptors would take the closed number.
    test::CapturedStderr err;
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    EXPECT_EQ(serve_round_on_fd(pipe_ends[0], counting_sweep(log)), ServeOutcome::receive_broken);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(log.calls, 0);
}

using ServeRoundDeathTest = ::testing::Test;

// A send that fails is reported and the pass returns normally, in a child
// process so that whatever the failure does stays there.
TEST(ServeRoundDeathTest, FailedSendIsReportedAndTheServerGoesOn)
{
    ServerSocket server;
    test::UdpSocket client;
    ASSERT_TRUE(client.send_to(server.address(), READINGS_2_3));
    const int sock = server.fd();
    const ReadSensors breaking_sweep = [sock](int first, int last) {
        // Shutting a connected socket for writing makes the reply's send fail with EPIPE.
        const sockaddr_in elsewhere = test::loopback_address(9);
        ::connect(sock, reinterpret_cast<const sockaddr*>(&elsewhere), sizeof elsewhere);
        ::shutdown(sock, SHUT_WR);
        Readings readings = Readings::of_range(first, last);
        return readings;
    };
    EXPECT_EXIT(std::exit(serve_round_on_fd(sock, breaking_sweep) == ServeOutcome::send_failed ? 0 : 2),
                ::testing::ExitedWithCode(0), "^server: sendto error \\(" + std::to_string(EPIPE) + "\\)\n$");
}

// A service socket with a script of datagrams waiting, and every reply kept;
// sends fail with send_errno when it is not 0.
class ScriptedSocket final : public DatagramSocket {
public:
    struct Datagram {
        test::Bytes bytes;
        sockaddr_in peer;
    };
    std::deque<Datagram> waiting;
    std::vector<Datagram> sent;
    int send_errno = 0;
    // Like the kernel's queue: what finds it full is dropped and counted.
    std::size_t capacity = SIZE_MAX;
    std::uint32_t drops = 0;

    void queue(const test::Bytes& bytes, const char* address, int port, int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            if (waiting.size() >= capacity)
                ++drops;
            else
                waiting.push_back({bytes, from(address, port)});
        }
    }
    std::uint32_t kernel_drops() const override { return drops; }
    static sockaddr_in from(const char* address, int port)
    {
        sockaddr_in peer = test::loopback_address(0, address);
        peer.sin_port = htons(static_cast<std::uint16_t>(port));
        return peer;
    }
    // The replies sent to address, any port.
    int replies_to(const char* address) const
    {
        const std::uint32_t to = from(address, 0).sin_addr.s_addr;
        return static_cast<int>(
            std::count_if(sent.begin(), sent.end(), [to](const Datagram& d) { return d.peer.sin_addr.s_addr == to; }));
    }

    ssize_t receive(std::uint8_t* bytes, std::size_t size, bool, SocketAddress& peer, socklen_t& peer_length) override
    {
        if (waiting.empty()) {
            errno = EAGAIN;
            return -1;
        }
        const Datagram next = waiting.front();
        waiting.pop_front();
        std::copy_n(next.bytes.begin(), std::min(size, next.bytes.size()), bytes);
        peer = next.peer;
        peer_length = sizeof next.peer;
        return static_cast<ssize_t>(next.bytes.size());
    }
    ssize_t send(const std::uint8_t* bytes, std::size_t size, const SocketAddress& peer, socklen_t) override
    {
        if (send_errno != 0) {
            errno = send_errno;
            return -1;
        }
        sent.push_back({test::Bytes(bytes, bytes + size), peer.v4});
        return static_cast<ssize_t>(size);
    }
};

// The room's clock in these tests: moved on by hand.
LoopState::Clock::time_point fake_time = LoopState::Clock::time_point{} + 1000s;
LoopState::Clock::time_point fake_now()
{
    return fake_time;
}

struct Lines {
    std::vector<std::string> written;
    ReportLog::Sink sink()
    {
        return [this](const char* text, std::size_t size) {
            written.emplace_back(text, size);
            return true;
        };
    }
};

// A scripted socket, a room on the fake clock whose report lines are kept,
// and rounds served until the script is used up.
struct ScriptedServer {
    ScriptedSocket socket;
    Lines lines;
    std::unique_ptr<LoopState> room = std::make_unique<LoopState>(lines.sink(), 10s, fake_now);
    test::SweepLog sweeps;

    void serve_all()
    {
        while (!socket.waiting.empty())
            serve_round(socket, counting_sweep(sweeps), *room);
    }
    // The summary of the open report window, once it is over.
    std::string summary()
    {
        fake_time += 10s;
        const std::size_t before = lines.written.size();
        room->log.tick(fake_now());
        return lines.written.size() > before ? lines.written.back() : std::string();
    }
};

const test::Bytes BAD_MAGIC = {0x54, 0x48, 0x00, 0x00, 0x01, 0x01, 0x03};

// One address flooding requests that read the sensors, and twenty others
// asking once behind the flood: the round takes the whole queue, answers the
// flooder's burst of 300, one in 64 of the 1,700 over it (26) and the twenty
// from one sweep, and leaves the rest of the flood unanswered, counted.
TEST(ServeRound, RoundTakesTheWholeQueueAndAnswersOthersBeyondAFloodersBudget)
{
    ScriptedServer server;
    server.socket.queue(READINGS_2_3, "127.0.0.9", 4000, 2000);
    for (int i = 1; i <= 20; ++i)
        server.socket.queue(READINGS_2_3, ("127.0.1." + std::to_string(i)).c_str(), 5000);
    EXPECT_EQ(serve_round(server.socket, counting_sweep(server.sweeps), *server.room), ServeOutcome::answered);
    EXPECT_TRUE(server.socket.waiting.empty());
    EXPECT_EQ(server.sweeps.calls, 1);
    EXPECT_EQ(server.socket.replies_to("127.0.0.9"), 326);
    for (int i = 1; i <= 20; ++i)
        EXPECT_EQ(server.socket.replies_to(("127.0.1." + std::to_string(i)).c_str()), 1) << i;
    EXPECT_TRUE(server.lines.written.empty());
    EXPECT_EQ(server.summary(),
              "server: in the last 10 s: 1674 requests for readings left unanswered over their source's rate limit\n");
}

// The refusal budget is the source address's, whatever port each request
// comes from: a host rotating its ports gets a burst of 20 in all, and one
// in 64 of the 80 over it.
TEST(ServeRound, RefusalsAreLimitedPerAddressWhateverThePort)
{
    ScriptedServer server;
    for (int port = 1000; port < 1100; ++port)
        server.socket.queue(BAD_MAGIC, "127.0.0.7", port);
    server.serve_all();
    EXPECT_EQ(server.socket.replies_to("127.0.0.7"), 21);
    EXPECT_EQ(server.sweeps.calls, 0);
    EXPECT_EQ(server.summary(),
              "server: in the last 10 s: 79 refused requests left unanswered over their source's rate limit\n");
}

// No reply can reach source port 0: such requests, of every kind, are
// counted and never answered or reported one by one.
TEST(ServeRound, RequestsFromPortZeroAreCountedNotAnswered)
{
    ScriptedServer server;
    server.socket.queue(READINGS_2_3, "127.0.0.5", 0, 500);
    server.socket.queue(BAD_MAGIC, "127.0.0.5", 0, 500);
    server.serve_all();
    EXPECT_TRUE(server.socket.sent.empty());
    EXPECT_EQ(server.sweeps.calls, 0);
    EXPECT_TRUE(server.lines.written.empty());
    EXPECT_EQ(server.summary(), "server: in the last 10 s: 1000 requests from source port 0 left unanswered\n");
}

// Sends that all fail, a hundred clients a round for ten rounds: ten lines,
// then one summary, whatever the failures' number.
TEST(ServeRound, FailingSendsKeepTheLogWithinItsBound)
{
    ScriptedServer server;
    server.socket.send_errno = EPERM;
    for (int round = 0; round < 10; ++round) {
        for (int i = 1; i <= 100; ++i)
            server.socket.queue(READINGS_2_3, ("127.0.2." + std::to_string(i)).c_str(), 6000 + round);
        EXPECT_EQ(serve_round(server.socket, counting_sweep(server.sweeps), *server.room), ServeOutcome::send_failed);
    }
    EXPECT_EQ(server.lines.written, std::vector<std::string>(10, "server: sendto error (1)\n"));
    EXPECT_EQ(server.summary(), "server: in the last 10 s: 990 more send and receive failures\n");
}

// Rounds whose sweeps take as long as the test says, on the fake clock:
// the slow-sweep line is written once for a round of many requests, not again
// while sweeps stay slow, and again after they were quick in between.
TEST(ServeRound, SlowSweepsAreReportedOnceAndAgainOnlyAfterAChange)
{
    ScriptedServer server;
    std::chrono::milliseconds sweep_takes{};
    int sweeps = 0;
    const ReadSensors slow_sweep = [&](int first, int last) {
        ++sweeps;
        fake_time += sweep_takes;
        return counting_sweep(server.sweeps)(first, last);
    };
    const auto round = [&](std::chrono::milliseconds takes, int requests) {
        sweep_takes = takes;
        for (int i = 1; i <= requests; ++i)
            server.socket.queue(READINGS_2_3, ("127.0.3." + std::to_string(i)).c_str(), 7000);
        EXPECT_EQ(serve_round(server.socket, slow_sweep, *server.room), ServeOutcome::answered);
        EXPECT_EQ(server.room->last_sweep, takes);
        fake_time += 1s;
    };
    const std::string slow = "server: a sweep took 6.34 s; a request may wait for the sweep under way and its own, "
                             "longer than the 5 s clients wait by default: raise the wait to 13 s with kvquery "
                             "-wait 13, and client_wait = 13 in [server] of kelvara.toml\n";
    round(6340ms, 20);
    EXPECT_EQ(server.socket.sent.size(), 20u);
    EXPECT_EQ(server.lines.written, std::vector<std::string>{slow});
    round(6340ms, 1);
    round(6340ms, 5);
    EXPECT_EQ(server.lines.written.size(), 1u) << "not per request, nor per sweep";
    round(630ms, 3);
    round(640ms, 3);
    round(6340ms, 2);
    EXPECT_EQ(
        server.lines.written,
        (std::vector<std::string>{
            slow, "server: a sweep took 0.63 s; requests are answered within the 5 s clients wait by default again\n",
            slow}));
    EXPECT_EQ(sweeps, 6);
    EXPECT_EQ(server.socket.sent.size(), 34u);
    EXPECT_EQ(server.summary(), "") << "nothing counted";
}

// One of 500 sources, 127.0.1.1 to 127.0.2.250.
std::string source_of(int i)
{
    return "127.0." + std::to_string(1 + (i % 500) / 250) + "." + std::to_string(1 + i % 250);
}

// A sweep of 11 pauses during each of which 1,000 requests arrive from 500
// sources, at a queue that holds 1,000 as the kernel's would: the server
// reads the queue in the pauses, so the kernel drops nothing, and every
// request, 11,001 of them, far more than any fixed batch, is answered by
// that one sweep (all ask for what the sweep has still to read).
TEST(ServeRound, TheQueueIsReadDuringTheSweepSoTheKernelDropsNothing)
{
    const test::NoPauses no_pauses;
    ScriptedServer server;
    server.room->drain_interval = {};
    server.socket.capacity = 1000;
    const test::Bytes all = test::request_bytes(CMD_READINGS, 1, 8);
    server.socket.queue(all, "127.0.9.1", 4000);
    int arrived = 0;
    const ReadSensors sweep = [&](int first, int last) {
        for (int pause = 0; pause < 11; ++pause) {
            for (int i = 0; i < 1000; ++i, ++arrived)
                server.socket.queue(all, source_of(arrived).c_str(), 5000 + arrived / 500);
            sleep_ms(50);
        }
        return counting_sweep(server.sweeps)(first, last);
    };
    EXPECT_EQ(serve_round(server.socket, sweep, *server.room), ServeOutcome::answered);
    EXPECT_EQ(server.socket.drops, 0u);
    EXPECT_EQ(server.sweeps.calls, 1);
    EXPECT_EQ(server.room->batch.count, 11001u);
    EXPECT_EQ(server.socket.sent.size(), 11001u);
    EXPECT_TRUE(server.room->batch.waiting.empty());
    EXPECT_EQ(server.summary(), "") << "nothing dropped, nothing over a budget";
}

// Datagrams that found the queue full: the kernel's count comes with the next
// receive, and the window's summary gives how many since the last one.
TEST(ServeRound, DatagramsTheKernelDroppedAreCountedInTheSummary)
{
    ScriptedServer server;
    server.socket.capacity = 100;
    server.socket.queue(READINGS_2_3, "127.0.4.1", 4000, 250);
    server.serve_all();
    EXPECT_EQ(server.socket.sent.size(), 100u);
    server.socket.queue(READINGS_2_3, "127.0.4.2", 4000, 130);
    server.serve_all();
    EXPECT_EQ(server.socket.sent.size(), 200u);
    EXPECT_EQ(server.summary(),
              "server: in the last 10 s: 180 datagrams dropped by the kernel, the receive queue full\n");
}

// The same with the kernel's own count (SO_RXQ_OVFL, which the service
// socket turns on): 20 clients send 300 requests each at a queue nobody
// reads; everything the kernel queued is answered from one sweep, and what
// it could not queue is in the summary once a datagram queued after the
// drops brings the count.
TEST(ServeRound, TheKernelsDropCountReachesTheSummary)
{
    int port = 0;
    const int sock = open_loopback_service(port);
    ASSERT_GE(sock, 0);
    constexpr int CLIENTS = 20;
    constexpr int EACH = 300;
    std::vector<std::unique_ptr<test::UdpSocket>> clients;
    for (int i = 1; i <= CLIENTS; ++i) {
        clients.push_back(std::make_unique<test::UdpSocket>(("127.0.1." + std::to_string(i)).c_str()));
        ASSERT_TRUE(clients.back()->ok());
    }
    for (int n = 0; n < EACH; ++n) {
        for (const auto& client : clients)
            client->send(port, READINGS_2_3);
    }
    Lines lines;
    const auto room = std::make_unique<LoopState>(lines.sink(), 10s, fake_now);
    SystemSocket socket(sock);
    test::SweepLog log;
    EXPECT_EQ(serve_round(socket, counting_sweep(log), *room), ServeOutcome::answered);
    const auto answered = static_cast<int>(room->batch.count);
    clients.front()->send(port, READINGS_2_3);
    EXPECT_EQ(serve_round(socket, counting_sweep(log), *room), ServeOutcome::answered);
    EXPECT_EQ(room->batch.count, 1u);
    ::close(sock);
    fake_time += 10s;
    room->log.tick(fake_now());
    ASSERT_LT(answered, CLIENTS * EACH) << "the queue held everything: nothing to count";
    EXPECT_EQ(lines.written,
              std::vector<std::string>{"server: in the last 10 s: " + std::to_string(CLIENTS * EACH - answered) +
                                       " datagrams dropped by the kernel, the receive queue full\n"});
}

// A request that arrives while a sweep is under way joins it when its range
// lies within the sweep's and the sweep has not begun to read its first
// sensor; else the next sweep answers it. Either way its reply is what it
// would have got alone.
struct JoinCase {
    const char* name;
    std::uint8_t command;
    std::uint8_t first;
    std::uint8_t last;
    int being_read;  // the sensor the sweep reads when it arrives; 0: still in its pauses
    bool joins;
};

void PrintTo(const JoinCase& c, std::ostream* os)
{
    *os << c.name;
}

class JoinTheSweep : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinTheSweep, WhenItCanStillReadAllTheRequestAsksFor)
{
    const JoinCase& c = GetParam();
    const test::Bytes request = test::request_bytes(c.command, c.first, c.last);
    ScriptedServer server;
    server.room->drain_interval = {};
    // Where the last sweep left the note.
    note_sensor_read(SENSOR_COUNT);
    // The sweep under way reads 2 to 6.
    server.socket.queue(test::request_bytes(CMD_READINGS, 2, 6), "127.0.5.1", 4000);
    bool arrived = false;
    const ReadSensors sweep = [&](int first, int last) {
        if (!arrived) {
            arrived = true;
            // 0: it comes while the bus opens, before the sweep notes a sensor.
            if (c.being_read > 0)
                note_sensor_read(c.being_read);
            server.socket.queue(request, "127.0.5.2", 4001);
            bus_progress();
        }
        return counting_sweep(server.sweeps)(first, last);
    };
    EXPECT_EQ(serve_round(server.socket, sweep, *server.room), ServeOutcome::answered);
    EXPECT_EQ(server.socket.replies_to("127.0.5.2"), c.joins ? 1 : 0);
    EXPECT_EQ(server.room->batch.count, c.joins ? 2u : 1u);
    if (!c.joins) {
        // The next round answers it without waiting for anything more.
        EXPECT_EQ(serve_round(server.socket, sweep, *server.room), ServeOutcome::answered);
        EXPECT_EQ(server.sweeps.first, c.first);
        EXPECT_EQ(server.sweeps.last, c.last);
        EXPECT_EQ(server.socket.replies_to("127.0.5.2"), 1);
    }
    EXPECT_EQ(server.sweeps.calls, c.joins ? 1 : 2);

    // Its reply, alone.
    ScriptedServer alone;
    alone.socket.queue(request, "127.0.5.2", 4001);
    alone.serve_all();
    ASSERT_EQ(alone.socket.sent.size(), 1u);
    ASSERT_FALSE(server.socket.sent.empty());
    EXPECT_EQ(server.socket.sent.back().bytes, alone.socket.sent.back().bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, JoinTheSweep,
                         ::testing::Values(JoinCase{"within_in_the_pauses", CMD_READINGS, 3, 5, 0, true},
                                           JoinCase{"the_same_range", CMD_READINGS, 2, 6, 0, true},
                                           JoinCase{"a_mean_within", CMD_MEAN, 2, 4, 0, true},
                                           JoinCase{"reaching_below_the_sweep", CMD_READINGS, 1, 3, 0, false},
                                           JoinCase{"reaching_above_the_sweep", CMD_READINGS, 5, 8, 0, false},
                                           JoinCase{"its_first_sensor_being_read", CMD_READINGS, 3, 5, 3, false},
                                           JoinCase{"its_first_sensor_read_already", CMD_READINGS, 3, 5, 4, false},
                                           JoinCase{"after_the_sensors_before_it", CMD_READINGS, 4, 6, 3, true}),
                         [](const ::testing::TestParamInfo<JoinCase>& info) { return info.param.name; });

// During the sweep each datagram is sorted as it arrives: a refused request is
// answered at once, a stray reported, a request over its source's budget
// counted; only the readings wait for a sweep.
TEST(ServeRound, DatagramsArrivingDuringTheSweepAreSortedOnArrival)
{
    ScriptedServer server;
    server.room->drain_interval = {};
    server.socket.queue(READINGS_2_3, "127.0.6.1", 4000);
    std::size_t sent_during_sweep = 0;
    const ReadSensors sweep = [&](int first, int last) {
        server.socket.queue(BAD_MAGIC, "127.0.6.2", 4000);
        server.socket.queue({1, 2, 3}, "127.0.6.3", 4000);
        server.socket.queue(READINGS_2_3, "127.0.6.4", 4000, 320);
        bus_progress();
        sent_during_sweep = server.socket.sent.size();
        return counting_sweep(server.sweeps)(first, last);
    };
    EXPECT_EQ(serve_round(server.socket, sweep, *server.room), ServeOutcome::answered);
    EXPECT_EQ(sent_during_sweep, 1u) << "the refusal goes out at once";
    EXPECT_EQ(server.socket.replies_to("127.0.6.2"), 1);
    EXPECT_EQ(server.socket.replies_to("127.0.6.4"), 300);
    EXPECT_EQ(server.lines.written, std::vector<std::string>{"server: ignored datagram of 3 bytes\n"});
    EXPECT_EQ(server.summary(),
              "server: in the last 10 s: 20 requests for readings left unanswered over their source's rate limit\n");
}

using RunServerDeathTest = ::testing::Test;

rlimit saved_file_limit{};

// The exit handlers that run after the report may need a descriptor again.
void restore_file_limit()
{
    ::setrlimit(RLIMIT_NOFILE, &saved_file_limit);
}

TEST(RunServerDeathTest, SocketCreationFailureGivesTheTableTextAndItsCode)
{
    test::SweepLog log;
    EXPECT_EXIT(
        {
            // No descriptor left: socket() fails with EMFILE.
            const int lowest_free = ::dup(0);
            ::close(lowest_free);
            ::getrlimit(RLIMIT_NOFILE, &saved_file_limit);
            std::atexit(restore_file_limit);
            rlimit limit = saved_file_limit;
            limit.rlim_cur = static_cast<rlim_t>(lowest_free);
            ::setrlimit(RLIMIT_NOFILE, &limit);
            std::exit(run_server(ServerOptions{}, counting_sweep(log)));
        },
        ::testing::ExitedWithCode(1),
        "^No more file descriptors are available.\nserver: can't open datagram socket \\(10024\\)\n$");
}

}  // namespace
}  // namespace kelvara
