#pragma once
// IPv4 and IPv6 addresses as kvserver and its clients use them: one 16-byte
// form for both (an IPv4 address as its IPv4-mapped IPv6 address, as a
// dual-stack socket reports it), and a socket address of either family.

#include <array>
#include <cstdint>
#include <optional>

#include <netinet/in.h>
#include <sys/socket.h>

namespace kelvara {

struct IpAddress {
    std::array<std::uint8_t, 16> bytes{};
    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// a.b.c.d (network order) as ::ffff:a.b.c.d.
IpAddress ipv4_address(std::uint32_t network_order);
// Whether address is an IPv4 one (IPv4-mapped); then its IPv4 address in network order.
bool is_ipv4(const IpAddress& address);
std::uint32_t ipv4_of(const IpAddress& address);

// A dotted quad, as inet_pton reads it, or an IPv6 address in its text form
// (no brackets, no zone); nothing for anything else.
std::optional<IpAddress> parse_ip_address(const char* text);

// The key of a source's reply budget: an IPv4 address itself (IPv4-mapped
// included), an IPv6 address's /64, which one host or one customer's network
// is given whole, as DNS response-rate limiting counts it.
IpAddress budget_key(const IpAddress& source);

// A socket address of either family; any.sa_family says which.
union SocketAddress {
    sockaddr any;
    sockaddr_in v4;
    sockaddr_in6 v6;

    SocketAddress() : v6{} {}
    // An IPv4 socket address goes wherever either family may. The larger
    // member is zeroed first, so the bytes past an IPv4 address are too.
    // cppcheck-suppress useInitializationList
    SocketAddress(const sockaddr_in& address) : v6{} { v4 = address; }  // NOLINT(google-explicit-constructor)
};

// address and port (the low 16 bits) as a socket address: an IPv4 address
// as AF_INET, any other as AF_INET6.
SocketAddress socket_address(const IpAddress& address, int port);
// Its length for bind, connect and sendto.
socklen_t socket_address_length(const SocketAddress& address);
// The address of an AF_INET or AF_INET6 socket address (IPv4 as IPv4-mapped).
IpAddress ip_of(const SocketAddress& address);
// Its port in host order.
int port_of(const SocketAddress& address);

}  // namespace kelvara
