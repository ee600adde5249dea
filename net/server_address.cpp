#include "net/server_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace kelvara {

namespace {

// Sets server's family and port; true when text is a dotted address, which
// then fills the address too.
bool start_address(const char* text, int port, sockaddr_in& server)
{
    std::memset(&server, 0, sizeof server);
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port & 0xFFFF));
    if (text == nullptr)
        return false;
    const in_addr_t dotted = inet_addr(text);
    if (dotted == INADDR_NONE)
        return false;
    server.sin_addr.s_addr = dotted;
    return true;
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
        ok = true;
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
    in_addr address{};
    std::string name;
};

}  // namespace

bool resolve_server_address(const char* text, int port, sockaddr_in& server)
{
    if (start_address(text, port, server))
        return true;
    return text != nullptr && look_up_name(text, server.sin_addr);
}

bool resolve_server_address_within(const char* text, int port, sockaddr_in& server, std::chrono::milliseconds wait)
{
    if (start_address(text, port, server))
        return true;
    if (text == nullptr)
        return false;
    // getaddrinfo takes no time limit: it runs on its own thread while this
    // one waits at most wait for it.
    auto pending = std::make_shared<PendingLookup>();
    pending->name = text;
    try {
        std::thread([pending] {
            in_addr address{};
            const bool found = look_up_name(pending->name.c_str(), address);
            const std::lock_guard<std::mutex> lock(pending->mutex);
            pending->found = found;
            pending->address = address;
            pending->finished = true;
            pending->finished_signal.notify_all();
        }).detach();
    }
    catch (const std::system_error&) {
        return false;
    }
    std::unique_lock<std::mutex> lock(pending->mutex);
    if (!pending->finished_signal.wait_for(lock, wait, [&pending] { return pending->finished; }) || !pending->found)
        return false;
    server.sin_addr = pending->address;
    return true;
}

}  // namespace kelvara
