// One pass of the request loop over loopback with a scripted sweep, the
// receive errors that may end the server, and the start-up failures.

#include <array>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "server/thermometer_server.h"
#include "tests/support/captured_stderr.h"
#include "tests/support/udp_socket.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;

struct ErrnoCase {
    int errno_value;
    bool repeats;
};

void PrintTo(const ErrnoCase& c, std::ostream* os) { *os << "errno " << c.errno_value; }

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
test::Bytes take_waiting(const test::UdpSocket& socket) { return socket.receive(0ms).value_or(test::Bytes{}); }
// One round of the loop with standard error as its report sink, as the
// server has it.
ServeOutcome serve_round(int sock, const SensorSweep& sweep)
{
    static RequestBatch batch;
    static RefusalLimit limit;
    ReportLog log(write_report_to_stderr);
    return serve_one_request(sock, sweep, batch, limit, log);
}

struct SweepLog {
    int calls = 0;
};

// Sensors 1 to 8 read 1, 2, ... 8 degrees.
SensorSweep counting_sweep(SweepLog& log)
{
    return [&log](int first, int last) {
        ++log.calls;
        Readings readings;
        readings.first = first;
        readings.last = last;
        for (int n = first; n <= last; ++n)
            readings.word[n - 1] = static_cast<std::int16_t>(n * 256);
        return readings;
    };
}

struct DatagramCase {
    const char* name;
    std::vector<std::uint8_t> datagram;
    ServeOutcome outcome;
    const char* message;
    std::vector<std::uint8_t> reply_head;  // first reply bytes; empty: no reply at all
    int sweeps;
};

void PrintTo(const DatagramCase& c, std::ostream* os) { *os << c.name; }

class ServeOneRequest : public ::testing::TestWithParam<DatagramCase> {};

TEST_P(ServeOneRequest, AnswersSevenByteRequestsAndReportsOthers)
{
    const DatagramCase& c = GetParam();
    ServerSocket server;
    test::UdpSocket client;
    ASSERT_TRUE(client.send_to(server.address(), c.datagram));

    SweepLog log;
    test::CapturedStderr err;
    EXPECT_EQ(serve_round(server.fd(), counting_sweep(log)), c.outcome);
    EXPECT_EQ(err.text(), c.message);
    EXPECT_EQ(log.calls, c.sweeps);

    const std::vector<std::uint8_t> reply = take_waiting(client);
    if (c.reply_head.empty()) {
        EXPECT_TRUE(reply.empty()) << "got " << reply.size() << " bytes";
    } else {
        ASSERT_EQ(reply.size(), REPLY_SIZE);
        EXPECT_EQ(std::vector<std::uint8_t>(reply.begin(), reply.begin() + c.reply_head.size()), c.reply_head);
    }
}

const std::vector<std::uint8_t> READINGS_2_3 = {0x54, 0x68, 0x00, 0x00, 0x01, 0x02, 0x03};

INSTANTIATE_TEST_SUITE_P(
    Cases, ServeOneRequest,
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

TEST(ServeOneRequest, IgnoredDatagramDoesNotDisturbTheNextRequest)
{
    ServerSocket server;
    test::UdpSocket client;
    ASSERT_TRUE(client.send_to(server.address(), {0x54, 0x68, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04}));
    ASSERT_TRUE(client.send_to(server.address(), READINGS_2_3));
    SweepLog log;
    test::CapturedStderr err;
    EXPECT_EQ(serve_round(server.fd(), counting_sweep(log)), ServeOutcome::ignored);
    EXPECT_EQ(serve_round(server.fd(), counting_sweep(log)), ServeOutcome::answered);
    EXPECT_EQ(err.text(), "server: ignored datagram of 8 bytes\n");
    EXPECT_EQ(take_waiting(client).size(), REPLY_SIZE);
}

// Everything already waiting shares the first request's round: strays are
// reported, a refused request answered, and the rest read in one sweep.
TEST(ServeOneRequest, WaitingRequestsShareOneSweepAndEachGetsItsReply)
{
    ServerSocket server;
    test::UdpSocket first_client;
    test::UdpSocket second_client;
    ASSERT_TRUE(first_client.send_to(server.address(), READINGS_2_3));
    ASSERT_TRUE(second_client.send_to(server.address(), {0x54, 0x68, 0x00}));
    ASSERT_TRUE(second_client.send_to(server.address(), {0x54, 0x68, 0x00, 0x00, 0x02, 0x05, 0x06}));
    ASSERT_TRUE(first_client.send_to(server.address(), {0x54, 0x68, 0x00, 0x00, 0x07, 0x01, 0x01}));
    ASSERT_TRUE(first_client.send_to(server.address(), {0x54, 0x68, 0x00, 0x00, 0x01, 0x08, 0x08}));

    SweepLog log;
    test::CapturedStderr err;
    EXPECT_EQ(serve_round(server.fd(), counting_sweep(log)), ServeOutcome::answered);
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

// Before the server reads anything, its socket's queue holds a whole round of
// requests and a newcomer: the kernel's default would drop the newcomer.
TEST(OpenServiceSocket, QueueHoldsAWholeRoundAndANewcomer)
{
    FatalFailure failure;
    const int port = test::free_udp_port();
    ASSERT_GT(port, 0);
    const int sock = open_service_socket(port, htonl(INADDR_LOOPBACK), failure);
    ASSERT_GE(sock, 0) << (failure ? failure.message : "");
    test::UdpSocket client;
    const std::size_t waiting = RequestBatch::CAPACITY + 1;
    for (std::size_t i = 0; i < waiting; ++i)
        ASSERT_TRUE(client.send(port, READINGS_2_3)) << i;
    std::size_t queued = 0;
    std::uint8_t bytes[REQUEST_SIZE];
    while (::recv(sock, bytes, sizeof bytes, MSG_DONTWAIT) == static_cast<ssize_t>(REQUEST_SIZE))
        ++queued;
    ::close(sock);
    EXPECT_EQ(queued, waiting);
}

TEST(ServeOneRequest, PassingReceiveFailureIsReportedAndReturns)
{
    ServerSocket server;
    timeval short_wait{0, 20000};  // nothing arrives: the receive fails with EAGAIN
    ASSERT_EQ(::setsockopt(server.fd(), SOL_SOCKET, SO_RCVTIMEO, &short_wait, sizeof short_wait), 0);
    SweepLog log;
    test::CapturedStderr err;
    EXPECT_EQ(serve_round(server.fd(), counting_sweep(log)), ServeOutcome::receive_failed);
    EXPECT_EQ(err.text(), "server: recvfrom error (" + std::to_string(EAGAIN) + ")\n");
    EXPECT_EQ(log.calls, 0);
}

// A receive failure that would come back on every call ends the loop: it is
// returned, not printed, with errno kept for the report.
TEST(ServeOneRequest, ReceiveOnABadDescriptorIsReturnedUnreported)
{
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    SweepLog log;
    {
        test::CapturedStderr err;
        EXPECT_EQ(serve_round(pipe_ends[0], counting_sweep(log)), ServeOutcome::receive_broken);
        EXPECT_EQ(errno, ENOTSOCK);
        EXPECT_EQ(err.text(), "");
    }
    // The capture first: its own descriptors would take the closed number.
    test::CapturedStderr err;
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    EXPECT_EQ(serve_round(pipe_ends[0], counting_sweep(log)), ServeOutcome::receive_broken);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(log.calls, 0);
}

using ServeOneRequestDeathTest = ::testing::Test;

// A send that fails is reported and the pass returns normally, in a child
// process so that whatever the failure does stays there.
TEST(ServeOneRequestDeathTest, FailedSendIsReportedAndTheServerGoesOn)
{
    ServerSocket server;
    test::UdpSocket client;
    ASSERT_TRUE(client.send_to(server.address(), READINGS_2_3));
    const int sock = server.fd();
    const SensorSweep breaking_sweep = [sock](int first, int last) {
        // Shutting a connected socket for writing makes the reply's send fail with EPIPE.
        const sockaddr_in elsewhere = test::loopback_address(9);
        ::connect(sock, reinterpret_cast<const sockaddr*>(&elsewhere), sizeof elsewhere);
        ::shutdown(sock, SHUT_WR);
        Readings readings;
        readings.first = first;
        readings.last = last;
        return readings;
    };
    EXPECT_EXIT(std::exit(serve_round(sock, breaking_sweep) == ServeOutcome::send_failed ? 0 : 2),
                ::testing::ExitedWithCode(0), "^server: sendto error \\(" + std::to_string(EPIPE) + "\\)\n$");
}

using RunServerDeathTest = ::testing::Test;

rlimit saved_file_limit{};

// The exit handlers that run after the report may need a descriptor again.
void restore_file_limit() { ::setrlimit(RLIMIT_NOFILE, &saved_file_limit); }

TEST(RunServerDeathTest, SocketCreationFailureGivesTheTableTextAndItsCode)
{
    SweepLog log;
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
