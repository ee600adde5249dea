/*
 * Keeps every IP address as 16 bytes, with IPv4 in the IPv4-mapped IPv6 form, and converts between
 * that form, text and socket addresses. parse_ip_address and ip_of produce this form,
 * socket_address turns it back into a sockaddr of the matching family, and budget_key groups
 * addresses by network.
 */
#include "net/ip_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace kelvara {

namespace {

// Ten zero bytes then two 0xFF bytes give the ::ffff:0:0/96 prefix; the last four bytes hold the
// IPv4 address.
constexpr std::array<std::uint8_t, 12> MAPPED_PREFIX = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

}  // namespace

IpAddress ipv4_address(std::uint32_t network_order)
{
    IpAddress address;
    std::memcpy(address.bytes.data(), MAPPED_PREFIX.data(), MAPPED_PREFIX.size());
    std::memcpy(address.bytes.data() + MAPPED_PREFIX.size(), &network_order, sizeof network_order);
    return address;
}

bool is_ipv4(const IpAddress& address)
{
    return std::memcmp(address.bytes.data(), MAPPED_PREFIX.data(), MAPPED_PREFIX.size()) == 0;
}

std::uint32_t ipv4_of(const IpAddress& address)
{
    std::uint32_t network_order = 0;
    std::memcpy(&network_order, address.bytes.data() + MAPPED_PREFIX.size(), sizeof network_order);
    return network_order;
}

std::optional<IpAddress> parse_ip_address(const char* text)
{
    if (text == nullptr)
        return std::nullopt;
    in_addr v4{};
    if (::inet_pton(AF_INET, text, &v4) == 1)
        return ipv4_address(v4.s_addr);
    IpAddress v6;
    if (::inet_pton(AF_INET6, text, v6.bytes.data()) == 1)
        return v6;
    return std::nullopt;
}

IpAddress budget_key(const IpAddress& source)
{
    if (is_ipv4(source))
        return source;
    IpAddress network = source;
    // An IPv6 source keeps only its first 8 bytes, so all addresses in one /64 share a key, while
    // IPv4 addresses stay whole.
    std::fill(network.bytes.begin() + 8, network.bytes.end(), std::uint8_t{0});
    return network;
}

SocketAddress socket_address(const IpAddress& address, int port)
{
    SocketAddress socket{};
    // Only the low 16 bits of port are kept.
    const auto network_port = htons(static_cast<std::uint16_t>(port & 0xFFFF));
    if (is_ipv4(address)) {
        socket.v4.sin_family = AF_INET;
        socket.v4.sin_port = network_port;
        socket.v4.sin_addr.s_addr = ipv4_of(address);
    }
    else {
        socket.v6.sin6_family = AF_INET6;
        socket.v6.sin6_port = network_port;
        std::memcpy(socket.v6.sin6_addr.s6_addr, address.bytes.data(), address.bytes.size());
    }
    return socket;
}

socklen_t socket_address_length(const SocketAddress& address)
{
    return address.any.sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

IpAddress ip_of(const SocketAddress& address)
{
    if (address.any.sa_family == AF_INET)
        return ipv4_address(address.v4.sin_addr.s_addr);
    // With a family other than AF_INET and AF_INET6, ip is returned as default construction leaves
    // it, and port_of gives 0 for the same case.
    IpAddress ip;
    if (address.any.sa_family == AF_INET6)
        std::memcpy(ip.bytes.data(), address.v6.sin6_addr.s6_addr, ip.bytes.size());
    return ip;
}

int port_of(const SocketAddress& address)
{
    if (address.any.sa_family == AF_INET6)
        return ntohs(address.v6.sin6_port);
    return address.any.sa_family == AF_INET ? ntohs(address.v4.sin_port) : 0;
}

}  // namespace kelvara
