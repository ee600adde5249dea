// kvserver under systemd (Type=notify): the test is systemd, with its own
// NOTIFY_SOCKET. READY=1 comes once the port is bound, WATCHDOG=1 at half the
// watchdog interval both idle and while serving, STATUS= with the figures; a
// sweep that never returns stops the pings, so systemd would end the service.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/readings.h"
#include "server/server_options.h"
#include "server/service_notify.h"
#include "server/server_loop.h"
#include "tests/support/datagram_bytes.h"
#include "tests/support/test_env.h"
#include "tests/support/udp_socket.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The watchdog interval the tests give: pings are due every 500 ms.
constexpr auto WATCHDOG = 1000ms;

// The test's end of NOTIFY_SOCKET: a datagram socket at a path in its folder.
class NotifySocket {
public:
    NotifySocket() : path_(test::temp_dir() + "/notify")
    {
        ::unlink(path_.c_str());
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path_.size() >= sizeof address.sun_path) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~NotifySocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
        ::unlink(path_.c_str());
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    // The next message within wait; nothing when none came.
    std::optional<std::string> receive(std::chrono::milliseconds wait) const
    {
        pollfd watch{fd_, POLLIN, 0};
        if (::poll(&watch, 1, static_cast<int>(wait.count())) != 1)
            return std::nullopt;
        char text[4096];
        const ssize_t size = ::recv(fd_, text, sizeof text, 0);
        if (size < 0)
            return std::nullopt;
        return std::string(text, static_cast<std::size_t>(size));
    }

private:
    std::string path_;
    int fd_ = -1;
};

// run_server in a child process with the test as its systemd; the child is
// killed when the object goes away. A blocking sweep never returns.
class ServerUnderSystemd {
public:
    ServerUnderSystemd(const NotifySocket& notify, int port, bool sweep_blocks, std::optional<std::string> watchdog)
    {
        pid_ = ::fork();
        if (pid_ != 0)
            return;
        ::setenv("NOTIFY_SOCKET", notify.path().c_str(), 1);
        if (watchdog)
            ::setenv("WATCHDOG_USEC", watchdog->c_str(), 1);
        else
            ::unsetenv("WATCHDOG_USEC");
        ::unsetenv("WATCHDOG_PID");
        ServerOptions options;
        options.service_port = port;
        options.bind_address = htonl(INADDR_LOOPBACK);
        // A line driver that blocks for ever holds the sweep as this one does.
        const int status = run_server(options, [sweep_blocks](int first, int last) {
            while (sweep_blocks)
                ::pause();
            Readings readings = Readings::of_range(first, last);
            for (int n = first; n <= last; ++n)
                readings.word[Readings::slot(n)] = 21 * 256;
            std::this_thread::sleep_for(50ms);
            return readings;
        });
        ::_exit(status);
    }
    ~ServerUnderSystemd()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ServerUnderSystemd(const ServerUnderSystemd&) = delete;
    ServerUnderSystemd& operator=(const ServerUnderSystemd&) = delete;

    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// The gaps between the WATCHDOG=1 pings that arrive within span.
std::vector<Clock::duration> ping_gaps(const NotifySocket& notify, Clock::duration span,
                                       std::vector<std::string>* others = nullptr)
{
    std::vector<Clock::duration> gaps;
    std::optional<Clock::time_point> last;
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        const auto message = notify.receive(std::max(left, 1ms));
        if (!message)
            continue;
        if (*message != "WATCHDOG=1") {
            if (others != nullptr)
                others->push_back(*message);
            continue;
        }
        const auto now = Clock::now();
        if (last)
            gaps.push_back(now - *last);
        last = now;
    }
    return gaps;
}

// READY=1 (with the first STATUS=), sent once the port answers.
std::optional<std::string> await_ready(const NotifySocket& notify, int port)
{
    const auto message = notify.receive(10s);
    if (!message)
        return std::nullopt;
    // Bound already: a request sent now is answered.
    test::UdpSocket client;
    if (!client.send(port, test::request_bytes(1, 1, 1)) || !client.receive(5s))
        return "READY=1 came before the port answered: " + *message;
    return message;
}

// Each case is systemd to one server of its own: the notify socket, a free
// port, and run_server in a child told about both.
class ServiceNotify : public ::testing::Test {
protected:
    // Starts the server; a case that could not have one fails here.
    void start(bool sweep_blocks, std::optional<std::string> watchdog)
    {
        ASSERT_TRUE(notify.ok());
        port = test::free_udp_port();
        ASSERT_GT(port, 0);
        server = std::make_unique<ServerUnderSystemd>(notify, port, sweep_blocks, std::move(watchdog));
        ASSERT_TRUE(server->started());
    }

    NotifySocket notify;
    int port = 0;
    std::unique_ptr<ServerUnderSystemd> server;
};

TEST_F(ServiceNotify, ReadyOnceBoundThenPingsWhileIdle)
{
    ASSERT_NO_FATAL_FAILURE(start(false, "1000000"));

    const auto ready = await_ready(notify, port);
    ASSERT_TRUE(ready.has_value()) << "no READY=1";
    EXPECT_EQ(ready->rfind("READY=1\nSTATUS=answered 0 requests in 0 sweeps", 0), 0U) << *ready;

    std::vector<std::string> others;
    const auto gaps = ping_gaps(notify, 3s, &others);
    // Due every 500 ms: about 6 in 3 s, and never a gap that would let a
    // 1 s watchdog fire.
    EXPECT_GE(gaps.size(), 3U);
    EXPECT_LE(gaps.size(), 7U);
    for (const auto gap : gaps) {
        EXPECT_LT(gap, WATCHDOG);
        EXPECT_GE(gap, 400ms);  // not every wake-up: at half the interval
    }
}

TEST_F(ServiceNotify, PingsWhileServingAndSaysWhatItServed)
{
    ASSERT_NO_FATAL_FAILURE(start(false, "1000000"));
    ASSERT_TRUE(await_ready(notify, port).has_value());

    // A client that keeps the server sweeping for 3 s, one request after another.
    std::thread client([port = port] {
        test::UdpSocket socket;
        const auto end = Clock::now() + 3s;
        while (Clock::now() < end) {
            socket.send(port, test::request_bytes(1, 1, 8));
            socket.receive(2s);
        }
    });
    std::vector<std::string> others;
    const auto gaps = ping_gaps(notify, 3s, &others);
    client.join();
    EXPECT_GE(gaps.size(), 3U);
    for (const auto gap : gaps)
        EXPECT_LT(gap, WATCHDOG);
    ASSERT_FALSE(others.empty()) << "no STATUS= while serving";
    EXPECT_EQ(others.back().rfind("STATUS=answered ", 0), 0U) << others.back();
    EXPECT_NE(others.back().find(" sweeps; last sweep at "), std::string::npos) << others.back();
}

TEST_F(ServiceNotify, ASweepThatNeverReturnsStopsThePings)
{
    ASSERT_NO_FATAL_FAILURE(start(true, "1000000"));
    const auto ready = notify.receive(10s);
    ASSERT_TRUE(ready.has_value());
    EXPECT_EQ(ready->rfind("READY=1", 0), 0U);
    EXPECT_GE(ping_gaps(notify, 1500ms).size(), 1U) << "no pings before the request";

    test::UdpSocket client;
    ASSERT_TRUE(client.send(port, test::request_bytes(1, 1, 1)));
    // A ping already on its way may still come; then silence for far longer
    // than the watchdog allows.
    notify.receive(600ms);
    const auto after = notify.receive(3s);
    EXPECT_FALSE(after.has_value()) << "pinged while the sweep hangs: " << *after;
}

// Without a watchdog, or without NOTIFY_SOCKET, nothing is due.
TEST_F(ServiceNotify, NoWatchdogNoPings)
{
    ::unsetenv("NOTIFY_SOCKET");
    ::setenv("WATCHDOG_USEC", "1000000", 1);
    ::unsetenv("WATCHDOG_PID");
    EXPECT_EQ(ServiceNotifier().next_ping(), std::nullopt) << "a watchdog without NOTIFY_SOCKET";

    ASSERT_NO_FATAL_FAILURE(start(false, std::nullopt));
    ASSERT_TRUE(await_ready(notify, port).has_value());
    // What it served, and nothing more.
    const auto end = Clock::now() + 1500ms;
    while (Clock::now() < end) {
        if (const auto message = notify.receive(100ms)) {
            EXPECT_EQ(message->rfind("STATUS=answered 1 requests in 1 sweeps; ", 0), 0U) << *message;
        }
    }
}

TEST(ServiceStatusText, RequestsSweepsAndTheLastSweep)
{
    EXPECT_EQ(ServiceNotifier::status_text(0, 0, {}, -1), "answered 0 requests in 0 sweeps");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 2026-12-12 22:41:07 UTC
    EXPECT_EQ(ServiceNotifier::status_text(12, 3, 551ms, 1797115267),
              "answered 12 requests in 3 sweeps; last sweep at 2026-12-12 22:41:07 took 0.551 s");
}

}  // namespace
}  // namespace kelvara
