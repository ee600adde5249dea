/*
 * Runs a loopback TCP listener on its own thread that records when each MQTT connection arrives
 * and then drops it. The constructor binds and listens, learns the port, and starts serve. serve
 * accepts one connection at a time, stamps its arrival under mutex_, optionally answers and holds
 * it, then closes it. wait_connections and arrivals read the stamps from the test's thread under
 * the same mutex. The destructor sets ending_ and joins the thread before closing the listener.
 */
#include "tests/mqtt/dropping_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvara::test {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Reads what arrives on fd until deadline (or the peer closes); true when
// anything arrived.
bool drain(int fd, Clock::time_point deadline)
{
    bool got = false;
    char buffer[512];
    for (;;) {
        // The milliseconds left are recomputed on every turn, so a poll that times out or is
        // interrupted still ends the loop at the deadline.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return got;
        pollfd watch{fd, POLLIN, 0};
        if (::poll(&watch, 1, static_cast<int>(left)) <= 0)
            continue;
        // Zero means the peer closed and a negative value an error; either ends the drain.
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
            return got;
        got = true;
    }
}

}  // namespace

DroppingBroker::DroppingBroker(bool accept, milliseconds hold, int port) : started_(Clock::now())
{
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // getsockname after bind reveals the port the system picked when port is 0.
    socklen_t length = sizeof address;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 8) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listen_fd_ >= 0)
            ::close(listen_fd_);
        // On any failure no thread starts, and listening() reports false.
        listen_fd_ = -1;
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread(&DroppingBroker::serve, this, accept, hold);
}

DroppingBroker::~DroppingBroker()
{
    ending_ = true;
    // Joining first means the listener is never closed while serve still polls it; serve sees
    // ending_ within one 100 ms poll.
    if (thread_.joinable())
        thread_.join();
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
}

void DroppingBroker::serve(bool accept, milliseconds hold)
{
    // CONNACK: session not present, connection accepted.
    const unsigned char connack[] = {0x20, 0x02, 0x00, 0x00};
    while (!ending_) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // Once MAX_CONNECTIONS have come the thread ends, and later connections are never
            // accepted.
            if (arrivals_.size() >= MAX_CONNECTIONS)
                return;
        }
        pollfd watch{listen_fd_, POLLIN, 0};
        if (::poll(&watch, 1, 100) <= 0)
            continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // The stamp is taken before any exchange, so the gaps between arrivals measure the
            // client's retry timing and not the hold.
            arrivals_.push_back(std::chrono::duration_cast<milliseconds>(Clock::now() - started_));
        }
        // The CONNECT, then the answer; a refusing one closes at once.
        if (accept && drain(fd, Clock::now() + milliseconds(100)) &&
            ::send(fd, connack, sizeof connack, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof connack))
            drain(fd, Clock::now() + hold);
        ::close(fd);
    }
}

bool DroppingBroker::wait_connections(std::size_t count, milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (arrivals_.size() >= count)
                return true;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
}

std::vector<milliseconds> DroppingBroker::arrivals()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_;
}

}  // namespace kelvara::test
