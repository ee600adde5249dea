#include "net/server_address.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>

#include "net/name_lookup.h"

namespace kelvara {

namespace {

// What the text of a server's host is.
enum class HostText {
    address,  // a dotted quad, now in server
    name,     // for the resolver
    refused,  // nothing to send to
};

// Sets server's family (IPv4 unless text is an IPv6 address) and port, and
// its address when text is one.
HostText start_address(const char* text, int port, SocketAddress& server)
{
    server = socket_address(ipv4_address(INADDR_ANY), port);
    if (text == nullptr || *text == '\0')
        return HostText::refused;
    if (const std::optional<IpAddress> address = parse_ip_address(text)) {
        server = socket_address(*address, port);
        return server_address_allowed(*address) ? HostText::address : HostText::refused;
    }
    // No name holds a colon or a bracket: an IPv6 address with a zone, in
    // brackets or otherwise malformed never reaches the resolver.
    if (std::strpbrk(text, ":[]") != nullptr)
        return HostText::refused;
    in_addr dotted{};
    // What inet_aton takes but inet_pton does not is a number in a legacy
    // form; the resolver would read it the same way, so it never gets it.
    if (::inet_aton(text, &dotted) != 0)
        return HostText::refused;
    return HostText::name;
}

// The IPv4 address a lookup found, when a request may go there (a name may
// stand for 0.0.0.0 in a hosts file that blocks it, or a multicast group).
// False with errno the lookup's, or EINVAL for an address refused.
bool take_found(const LookupResult& found, SocketAddress& server)
{
    if (found.outcome != LookupResult::Outcome::found) {
        errno = found.error;
        return false;
    }
    in_addr address{};
    if (::inet_pton(AF_INET, found.address.c_str(), &address) != 1 || !server_address_allowed(address.s_addr)) {
        errno = EINVAL;
        return false;
    }
    server.v4.sin_addr = address;
    return true;
}

// Never set: the clients' lookups end by their bound alone.
const volatile std::sig_atomic_t NEVER_STOP = 0;

}  // namespace

bool server_address_allowed(in_addr_t address)
{
    const std::uint32_t host = ntohl(address);
    const bool multicast = (host & 0xF0000000U) == 0xE0000000U;
    return host != INADDR_ANY && host != INADDR_BROADCAST && !multicast;
}

bool server_address_allowed(const IpAddress& address)
{
    if (is_ipv4(address))
        return server_address_allowed(ipv4_of(address));
    return address != IpAddress{} && address.bytes[0] != 0xFF;
}

bool resolve_server_address(const char* text, int port, SocketAddress& server)
{
    switch (start_address(text, port, server)) {
    case HostText::address:
        return true;
    case HostText::refused:
        errno = EINVAL;
        return false;
    case HostText::name:
        break;
    }
    return take_found(look_up_host_now(text, true), server);
}

bool resolve_server_address_within(const char* text, int port, SocketAddress& server, std::chrono::milliseconds wait)
{
    switch (start_address(text, port, server)) {
    case HostText::address:
        return true;
    case HostText::refused:
        errno = EINVAL;
        return false;
    case HostText::name:
        break;
    }
    // getaddrinfo takes no time limit: it runs on its own thread while this
    // one waits at most wait for it.
    return take_found(look_up_host(text, true, wait, NEVER_STOP), server);
}

}  // namespace kelvara
