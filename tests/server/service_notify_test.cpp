// kvserver under systemd (Type=notify): the test is systemd, with its own
// NOTIFY_SOCKET, at a path or an abstract name. READY=1 comes once the port is
// bound, WATCHDOG=1 at a third of the watchdog interval both idle and while
// serving, and from inside a long sweep on a slow adapter, STATUS= with the
// figures; a sweep stuck in one call stops the pings, so systemd would end
// the service; a manager that never reads costs messages, never an answer.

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
#include "common/sweep_progress.h"
#include "sensorbus/bus_clock.h"
#include "sensorbus/sensor_sweep.h"
#include "server/server_options.h"
#include "server/service_notify.h"
#include "server/server_loop.h"
#include "tests/support/datagram_bytes.h"
#include "tests/support/kvserver_process.h"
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
    // abstract: a name in the abstract namespace, written "@name" in NOTIFY_SOCKET.
    explicit NotifySocket(bool abstract = false)
        : path_(abstract ? "@kelvara-notify-" + std::to_string(::getpid()) : test::temp_dir() + "/notify")
    {
        if (!abstract)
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
        socklen_t length = sizeof address;
        if (abstract) {
            address.sun_path[0] = '\0';
            length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path_.size());
        }
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~NotifySocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (path_[0] == '/')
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

// The sweep of the server under test.
enum class Sweep {
    quick,         // 50 ms, no bus
    instant,       // no time at all
    blocks,        // a few pauses, then a line call that never returns
    slow_adapter,  // a real sweep of sensor 1 on a simulated adapter of 2.5 ms a line call
};

// The simulated port of the slow adapter: two chips, 2.5 ms a line call.
constexpr const char* SLOW_ADAPTER = "sim:21.5,22/call=2.5";

// run_server in a child process with the test as its systemd; the child is
// killed when the object goes away.
class ServerUnderSystemd {
public:
    ServerUnderSystemd(const NotifySocket& notify, int port, Sweep kind, std::optional<std::string> watchdog)
    {
        pid_ = ::fork();
        if (pid_ != 0)
            return;
        ServerOptions options;
        options.service_port = port;
        options.bind_address = ipv4_address(htonl(INADDR_LOOPBACK));
        options.service.notify_socket = notify.path().c_str();
        options.service.watchdog_usec = watchdog ? watchdog->c_str() : nullptr;
        const int status = run_server(options, [kind](int first, int last) {
            if (kind == Sweep::slow_adapter)
                return sweep_sensors(LineDevice{SLOW_ADAPTER}, first, last);
            if (kind == Sweep::blocks) {
                // The pauses of a sweep that moves, then a line driver that
                // blocks for ever in one call.
                for (int pause = 0; pause < 3; ++pause)
                    sleep_ms(50);
                bus_progress();
                for (;;)
                    ::pause();
            }
            Readings readings = Readings::of_range(first, last);
            for (int n = first; n <= last; ++n)
                readings.word[Readings::slot(n)] = 21 * 256;
            if (kind == Sweep::quick)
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
    void start(Sweep kind, std::optional<std::string> watchdog)
    {
        ASSERT_TRUE(notify.ok());
        port = test::free_udp_port();
        ASSERT_GT(port, 0);
        server = std::make_unique<ServerUnderSystemd>(notify, port, kind, std::move(watchdog));
        ASSERT_TRUE(server->started());
    }

    NotifySocket notify;
    int port = 0;
    std::unique_ptr<ServerUnderSystemd> server;
};

TEST_F(ServiceNotify, ReadyOnceBoundThenPingsWhileIdle)
{
    ASSERT_NO_FATAL_FAILURE(start(Sweep::quick, "1000000"));

    const auto ready = await_ready(notify, port);
    ASSERT_TRUE(ready.has_value()) << "no READY=1";
    EXPECT_EQ(ready->rfind("READY=1\nSTATUS=answered 0 requests in 0 sweeps", 0), 0U) << *ready;

    std::vector<std::string> others;
    const auto gaps = ping_gaps(notify, 3s, &others);
    // Due every 333 ms: about 9 in 3 s, and never a gap that would let a
    // 1 s watchdog fire.
    EXPECT_GE(gaps.size(), 5U);
    EXPECT_LE(gaps.size(), 10U);
    for (const auto gap : gaps) {
        EXPECT_LT(gap, WATCHDOG / 2);
        EXPECT_GE(gap, 300ms);  // not every wake-up: at a third of the interval
    }
}

TEST_F(ServiceNotify, PingsWhileServingAndSaysWhatItServed)
{
    ASSERT_NO_FATAL_FAILURE(start(Sweep::quick, "1000000"));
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

// A sweep of sensor 1 on an adapter of 2.5 ms a line call takes seconds,
// longer than the watchdog's interval: the sweep's own progress pings, so no
// gap comes near half the interval while clients keep the server sweeping.
TEST_F(ServiceNotify, ASlowAdapterNeverLeavesAGapOverHalfTheInterval)
{
    ASSERT_NO_FATAL_FAILURE(start(Sweep::slow_adapter, "1000000"));
    ASSERT_TRUE(notify.receive(10s).has_value()) << "no READY=1";
    std::thread client([port = port] {
        test::UdpSocket socket;
        const auto end = Clock::now() + 5s;
        while (Clock::now() < end) {
            socket.send(port, test::request_bytes(1, 1, 1));
            socket.receive(10s);
        }
    });
    std::vector<std::string> others;
    const auto gaps = ping_gaps(notify, 6s, &others);
    client.join();
    EXPECT_GE(gaps.size(), 10U);
    for (const auto gap : gaps)
        EXPECT_LT(gap, WATCHDOG / 2);
    ASSERT_FALSE(others.empty()) << "no sweep ended";
    // The sweeps were long: the case means something only if one outlasted the interval.
    const auto& status = others.back();
    const auto took = status.find(" took ");
    ASSERT_NE(took, std::string::npos) << status;
    EXPECT_GT(std::stod(status.substr(took + 6)), 1.0) << status;
}

TEST_F(ServiceNotify, ASweepThatNeverReturnsStopsThePings)
{
    ASSERT_NO_FATAL_FAILURE(start(Sweep::blocks, "1000000"));
    const auto ready = notify.receive(10s);
    ASSERT_TRUE(ready.has_value());
    EXPECT_EQ(ready->rfind("READY=1", 0), 0U);
    EXPECT_GE(ping_gaps(notify, 1500ms).size(), 1U) << "no pings before the request";

    test::UdpSocket client;
    ASSERT_TRUE(client.send(port, test::request_bytes(1, 1, 1)));
    // Pings while the sweep's pauses move, for 150 ms; then silence for far
    // longer than the watchdog allows.
    for (int pings = 0; pings < 5 && notify.receive(600ms).has_value(); ++pings) {
    }
    const auto after = notify.receive(3s);
    EXPECT_FALSE(after.has_value()) << "pinged while the sweep hangs: " << *after;
}

// A manager that never reads its socket: the queue fills after a few
// messages (net.unix.max_dgram_qlen, or the sender's buffer), and every STATUS=
// after that is dropped, while every request is answered at once.
TEST_F(ServiceNotify, AManagerThatNeverReadsCostsMessagesNeverAnswers)
{
    ASSERT_NO_FATAL_FAILURE(start(Sweep::instant, "1000000"));
    ASSERT_TRUE(notify.receive(10s).has_value()) << "no READY=1";
    test::UdpSocket client;
    int answered = 0;
    for (int i = 0; i < 1000; ++i) {
        client.send(port, test::request_bytes(1, 1, 8));
        if (!client.receive(2s))
            break;
        ++answered;
    }
    EXPECT_EQ(answered, 1000);
}

// An abstract socket, as NOTIFY_SOCKET=@name names it.
TEST(ServiceNotifyAbstract, ReadyReachesAnAbstractSocket)
{
    NotifySocket notify(true);
    ASSERT_TRUE(notify.ok());
    const int port = test::free_udp_port();
    ASSERT_GT(port, 0);
    ServerUnderSystemd server(notify, port, Sweep::quick, "1000000");
    ASSERT_TRUE(server.started());
    const auto ready = await_ready(notify, port);
    ASSERT_TRUE(ready.has_value());
    EXPECT_EQ(ready->rfind("READY=1\nSTATUS=answered 0 requests in 0 sweeps", 0), 0U) << *ready;
    // The request's STATUS= may come first.
    bool pinged = false;
    for (int message = 0; message < 3 && !pinged; ++message)
        pinged = notify.receive(1s) == std::optional<std::string>("WATCHDOG=1");
    EXPECT_TRUE(pinged);
}

// The program itself takes the manager's variables from its environment, as
// systemd starts it: READY=1 once bound, then the watchdog's pings.
TEST(ServiceNotifyProgram, KvserverStartedWithTheVariablesTellsTheManager)
{
    NotifySocket notify;
    ASSERT_TRUE(notify.ok());
    const test::ScopedEnv socket("NOTIFY_SOCKET", notify.path());
    const test::ScopedEnv watchdog("WATCHDOG_USEC", "600000");
    const test::ScopedEnv for_anyone("WATCHDOG_PID", std::nullopt);
    test::KvserverProcess server("sim:21.5");
    ASSERT_TRUE(server.started()) << server.errors();
    const auto ready = await_ready(notify, server.port());
    ASSERT_TRUE(ready.has_value()) << "no READY=1";
    EXPECT_EQ(ready->rfind("READY=1\n", 0), 0U) << *ready;
    bool pinged = false;
    for (int message = 0; message < 5 && !pinged; ++message)
        pinged = notify.receive(2s) == std::optional<std::string>("WATCHDOG=1");
    EXPECT_TRUE(pinged);
}

struct AddressCase {
    const char* value;
    bool valid;
    std::string path;  // sun_path's bytes as sent; the abstract name with its leading NUL
};

TEST(NotifyAddress, PathsAndAbstractNamesOnly)
{
    const std::string longest(sizeof(sockaddr_un{}.sun_path) - 1, 'a');
    // Kept here, so that the case's pointer outlives the table.
    const std::string too_long = "/" + longest;
    const std::vector<AddressCase> cases = {
        {"/run/systemd/notify", true, std::string("/run/systemd/notify") + '\0'},
        {"@kelvara", true, std::string("\0kelvara", 8)},
        {nullptr, false, ""},
        {"", false, ""},
        {"@", false, ""},
        {"relative/path", false, ""},
        {"vsock:2:1234", false, ""},
        {too_long.c_str(), false, ""},
    };
    for (const AddressCase& c : cases) {
        sockaddr_un address{};
        socklen_t length = 0;
        const bool valid = notify_address(c.value, address, length);
        EXPECT_EQ(valid, c.valid) << (c.value != nullptr ? c.value : "(unset)");
        if (valid && c.valid) {
            EXPECT_EQ(std::string(address.sun_path, length - offsetof(sockaddr_un, sun_path)), c.path) << c.value;
        }
    }
}

TEST(WatchdogInterval, OnlyForThisProcessAndOnlyDecimal)
{
    using std::chrono::microseconds;
    EXPECT_EQ(watchdog_interval("10000000", nullptr, 42), microseconds(10000000));
    EXPECT_EQ(watchdog_interval("10000000", "42", 42), microseconds(10000000));
    EXPECT_EQ(watchdog_interval("10000000", "43", 42), std::nullopt) << "another process's watchdog";
    EXPECT_EQ(watchdog_interval("10000000", "x", 42), std::nullopt);
    EXPECT_EQ(watchdog_interval(nullptr, nullptr, 42), std::nullopt);
    EXPECT_EQ(watchdog_interval("0", nullptr, 42), std::nullopt);
    EXPECT_EQ(watchdog_interval("-5", nullptr, 42), std::nullopt);
    EXPECT_EQ(watchdog_interval("10s", nullptr, 42), std::nullopt);
    EXPECT_EQ(watchdog_interval("99999999999999999999", nullptr, 42), std::nullopt);
}

// Without a watchdog, or without NOTIFY_SOCKET, nothing is due.
TEST_F(ServiceNotify, NoWatchdogNoPings)
{
    ServiceEnvironment watchdog_alone;
    watchdog_alone.watchdog_usec = "1000000";
    EXPECT_EQ(ServiceNotifier(watchdog_alone).next_ping(), std::nullopt) << "a watchdog without NOTIFY_SOCKET";

    ASSERT_NO_FATAL_FAILURE(start(Sweep::quick, std::nullopt));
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
