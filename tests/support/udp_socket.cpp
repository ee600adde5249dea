/*
 * UdpSocket owns one IPv4 datagram socket bound at construction. When socket or bind fails, fd_ is
 * -1, and every call then returns failure or nothing. receive waits with poll up to a deadline,
 * then reads without blocking. free_udp_port and has_ipv6_loopback bind a socket once and let it
 * go.
 */
#include "tests/support/udp_socket.h"

#include <cerrno>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvara::test {

sockaddr_in loopback_address(int port, const char* address)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_addr.s_addr = ::inet_addr(address);
    result.sin_port = htons(static_cast<std::uint16_t>(port));
    return result;
}

UdpSocket::UdpSocket(const char* address, int port, int receive_buffer)
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return;
    // A zero or negative receive_buffer keeps the system's default size.
    if (receive_buffer > 0)
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    const sockaddr_in local = loopback_address(port, address);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        close();
}

UdpSocket::~UdpSocket()
{
    close();
}

sockaddr_in UdpSocket::address() const
{
    sockaddr_in local{};
    socklen_t size = sizeof local;
    // The kernel may have chosen the port at bind, so it is read back; a closed socket gives a
    // zeroed address, so port reports 0.
    if (fd_ >= 0)
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
    return local;
}

int UdpSocket::port() const
{
    return ntohs(address().sin_port);
}

bool UdpSocket::send_to(const sockaddr_in& to, const Bytes& bytes) const
{
    if (fd_ < 0)
        return false;
    const ssize_t sent =
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return sent == static_cast<ssize_t>(bytes.size());
}

bool UdpSocket::send(int port, const Bytes& bytes) const
{
    return send_to(loopback_address(port), bytes);
}

std::optional<Bytes> UdpSocket::receive(std::chrono::milliseconds wait, sockaddr_in* from) const
{
    if (fd_ < 0)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{fd_, POLLIN, 0};
        // The time left is clamped at zero, so a passed deadline polls once without waiting; poll
        // would take a negative timeout as forever.
        const int n = ::poll(&ready, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        // A datagram longer than 4096 bytes is cut off by recvfrom, and the buffer is then shrunk
        // to the bytes that arrived.
        Bytes bytes(4096);
        sockaddr_in sender{};
        socklen_t size = sizeof sender;
        const ssize_t got =
            ::recvfrom(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender), &size);
        if (got < 0) {
            // The queue can empty between poll and recvfrom; EAGAIN then retries while time
            // remains.
            if ((errno == EINTR || errno == EAGAIN) && std::chrono::steady_clock::now() < deadline)
                continue;
            return std::nullopt;
        }
        bytes.resize(static_cast<std::size_t>(got));
        if (from != nullptr)
            *from = sender;
        return bytes;
    }
}

void UdpSocket::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int free_udp_port()
{
    // The port is read while the probe is bound and is free again once it closes on return, so
    // another process may take it first.
    const UdpSocket probe;
    return probe.ok() ? probe.port() : -1;
}

bool has_ipv6_loopback()
{
    const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_addr = in6addr_loopback;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    ::close(fd);
    return bound;
}

}  // namespace kelvara::test
