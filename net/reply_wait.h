#pragma once
// The bounded wait for the server's reply, from that server only.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include <netinet/in.h>
#include <poll.h>

#include "net/ip_address.h"
#include "net/temp_records.h"

namespace kelvara {

enum class ReplyWait {
    arrived,         // a datagram of at least REPLY_SIZE bytes from the server
    timed_out,       // nothing from the server before the deadline
    short_reply,     // the server's datagram was shorter than a reply
    receive_failed,  // the socket reported an error; errno tells which
};

// The time the wait is measured in, and the wait for the socket: the steady
// clock and poll(2), or a test's own.
class WaitClock {
public:
    virtual ~WaitClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    // poll(2) on the one descriptor of watch, for at most timeout_ms.
    virtual int poll(pollfd& watch, int timeout_ms) = 0;
};

// The steady clock and poll(2).
WaitClock& system_wait_clock();

// Waits on socket_fd for the first datagram from server (address and port)
// and leaves its first REPLY_SIZE bytes in reply, and its whole size in
// *datagram_size when asked for (a longer datagram is cut to a reply's
// size, but its size tells). Datagrams from anyone else are dropped and do
// not move the deadline, which lies `wait` after the call by clock.
ReplyWait await_reply(int socket_fd, const SocketAddress& server, std::uint8_t reply[REPLY_SIZE],
                      std::chrono::milliseconds wait, std::size_t* datagram_size = nullptr,
                      WaitClock& clock = system_wait_clock());

}  // namespace kelvara
