/*
 * Waits for the first datagram from one server endpoint, measuring time through a WaitClock that a
 * test can replace. A deadline fixed at the start bounds every poll. Each readable datagram is
 * received without blocking and checked against the server's family, address and port, then either
 * dropped or returned.
 */
#include "net/reply_wait.h"

#include <sys/socket.h>

#include <cerrno>

namespace kelvara {

namespace {

// The sender is the server itself: its family, address and port.
bool same_endpoint(const SocketAddress& from, socklen_t from_size, const SocketAddress& server)
{
    // A sender address shorter than the server's cannot hold the same endpoint, so it is refused
    // before ip_of and port_of read it.
    if (from.any.sa_family != server.any.sa_family || from_size < socket_address_length(server))
        return false;
    return ip_of(from) == ip_of(server) && port_of(from) == port_of(server);
}

class SystemWaitClock final : public WaitClock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    int poll(pollfd& watch, int timeout_ms) override { return ::poll(&watch, 1, timeout_ms); }
};

}  // namespace

WaitClock& system_wait_clock()
{
    static SystemWaitClock clock;
    return clock;
}

ReplyWait await_reply(int socket_fd, const SocketAddress& server, std::uint8_t reply[REPLY_SIZE],
                      std::chrono::milliseconds wait, std::size_t* datagram_size, WaitClock& clock)
{
    const auto deadline = clock.now() + wait;
    for (;;) {
        const auto now = clock.now();
        if (now >= deadline)
            return ReplyWait::timed_out;
        // Rounding up keeps poll from getting 0 when less than a millisecond is left: 0.3 ms
        // becomes 1 ms rather than a spin of zero-timeout polls.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();

        pollfd watch{};
        watch.fd = socket_fd;
        watch.events = POLLIN;
        const int ready = clock.poll(watch, static_cast<int>(left));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return ReplyWait::receive_failed;
        }
        if (ready == 0)
            continue;  // the deadline check above ends the wait

        SocketAddress from;
        socklen_t from_size = sizeof from;
        // A longer datagram is cut to the buffer; MSG_TRUNC has the receive
        // say its whole size all the same.
        const ssize_t size = ::recvfrom(socket_fd, reply, REPLY_SIZE, MSG_DONTWAIT | MSG_TRUNC, &from.any, &from_size);
        if (size < 0) {
            // The data poll reported can be gone by the time recvfrom runs. MSG_DONTWAIT turns
            // that into EAGAIN and another round, instead of a block past the deadline.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return ReplyWait::receive_failed;
        }
        if (!same_endpoint(from, from_size, server))
            continue;
        if (datagram_size != nullptr)
            *datagram_size = static_cast<std::size_t>(size);
        // With MSG_TRUNC the size can exceed REPLY_SIZE, and such a datagram still counts as
        // arrived.
        return static_cast<std::size_t>(size) < REPLY_SIZE ? ReplyWait::short_reply : ReplyWait::arrived;
    }
}

}  // namespace kelvara
