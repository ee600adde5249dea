#pragma once
// A datagram socket on a loopback address for the tests: raw bytes out, and
// every receive bounded in time. Closed on destruction.

#include <netinet/in.h>

#include <chrono>
#include <optional>

#include "tests/support/datagram_bytes.h"

namespace kelvara::test {

// address:port for a dotted loopback address (127.0.0.1 unless given).
sockaddr_in loopback_address(int port, const char* address = "127.0.0.1");

class UdpSocket {
public:
    // Bound to address and port (0: any free one). receive_buffer: SO_RCVBUF
    // to ask for, 0 for the system's default. Not ok() when the bind failed.
    explicit UdpSocket(const char* address = "127.0.0.1", int port = 0, int receive_buffer = 0);
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int port() const;
    sockaddr_in address() const;

    // Sends bytes (any size, even 0); true when the whole datagram went out.
    bool send_to(const sockaddr_in& to, const Bytes& bytes) const;
    // The same, to 127.0.0.1:port.
    bool send(int port, const Bytes& bytes) const;
    // The next datagram within wait (zero: only one already queued), with its
    // sender in *from when asked for; nothing when none came.
    std::optional<Bytes> receive(std::chrono::milliseconds wait, sockaddr_in* from = nullptr) const;
    // Closes the socket, so that datagrams to it find nobody.
    void close();

private:
    int fd_ = -1;
};

// A UDP port on loopback that nothing uses right now.
int free_udp_port();

// Whether this machine can bind ::1: the IPv6 tests skip where it cannot.
bool has_ipv6_loopback();

}  // namespace kelvara::test
