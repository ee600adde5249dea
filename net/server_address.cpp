#include "net/server_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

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

// The first IPv4 address the resolver gives for name.
bool look_up_name(const char* name, in_addr& address)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    bool ok = false;
    if (found->ai_family == AF_INET && found->ai_addrlen >= sizeof(sockaddr_in)) {
        sockaddr_in first{};
        std::memcpy(&first, found->ai_addr, sizeof first);
        address = first.sin_addr;
        // A name may stand for an address no request may go to (0.0.0.0 in a
        // hosts file that blocks it, a multicast group).
        ok = server_address_allowed(address.s_addr);
    }
    freeaddrinfo(found);
    return ok;
}

// Shared by the waiting caller and the lookup's thread, which may outlive it.
struct PendingLookup {
    std::mutex mutex;
    std::condition_variable finished_signal;
    bool finished = false;
    bool found = false;
    int error = 0;  // errno after a failed lookup, which is the thread's own
    in_addr address{};
    std::string name;
};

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
    return look_up_name(text, server.v4.sin_addr);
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
    auto pending = std::make_shared<PendingLookup>();
    pending->name = text;
    try {
        std::thread([pending] {
            in_addr address{};
            const bool found = look_up_name(pending->name.c_str(), address);
            const int error = errno;
            const std::lock_guard<std::mutex> lock(pending->mutex);
            pending->found = found;
            pending->error = error;
            pending->address = address;
            pending->finished = true;
            pending->finished_signal.notify_all();
        }).detach();
    }
    catch (const std::system_error& error) {
        errno = error.code().value();
        return false;
    }
    std::unique_lock<std::mutex> lock(pending->mutex);
    if (!pending->finished_signal.wait_for(lock, wait, [&pending] { return pending->finished; })) {
        errno = ETIMEDOUT;
        return false;
    }
    if (!pending->found) {
        errno = pending->error;
        return false;
    }
    server.v4.sin_addr = pending->address;
    return true;
}

}  // namespace kelvara
