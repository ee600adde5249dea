/*
 * Turns a host into numeric address text. Text that already parses as an address comes back
 * unchanged; anything else goes to getaddrinfo, and its first answer is printed back as numeric
 * text. look_up_host runs that resolver call on a detached thread and waits on a PendingLookup
 * that both sides hold through a shared_ptr, so the thread can finish and store its answer after
 * the caller has given up on a deadline or the stop flag.
 */
#include "net/name_lookup.h"

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace kelvara {

namespace {

using Clock = std::chrono::steady_clock;

// Shared by the waiting caller and the helper thread, which may outlive it.
struct PendingLookup {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    LookupResult result;
};

// IPv6 text counts as numeric only when ipv4_only is false. The buffer is sized for the larger
// address family, and what inet_pton writes into it is not used.
bool numeric(const std::string& host, bool ipv4_only)
{
    unsigned char buffer[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           (!ipv4_only && ::inet_pton(AF_INET6, host.c_str(), buffer) == 1);
}

LookupResult resolve(const std::string& host, bool ipv4_only)
{
    addrinfo hints{};
    hints.ai_family = ipv4_only ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    LookupResult result;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    // errno is read right after getaddrinfo, before any later call can change it.
    result.error = errno;
    if (rc != 0 || found == nullptr) {
        result.reason = rc == EAI_NONAME ? "name not known" : ::gai_strerror(rc);
        return result;
    }
    char text[NI_MAXHOST];
    // Only the first entry of the list is used, and NI_NUMERICHOST prints it as an address, never
    // as a name.
    if (::getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0) {
        result.outcome = LookupResult::Outcome::found;
        result.address = text;
    }
    else {
        result.reason = "no usable address";
    }
    ::freeaddrinfo(found);
    return result;
}

// A bound of 5000 ms reads as "5 s", and 1500 ms as "1500 ms".
std::string duration_text(std::chrono::milliseconds bound)
{
    if (bound.count() % 1000 == 0)
        return std::to_string(bound.count() / 1000) + " s";
    return std::to_string(bound.count()) + " ms";
}

}  // namespace

LookupResult look_up_host_now(const std::string& host, bool ipv4_only)
{
    if (numeric(host, ipv4_only))
        return {LookupResult::Outcome::found, host, {}};
    return resolve(host, ipv4_only);
}

LookupResult look_up_host(const std::string& host, bool ipv4_only, std::chrono::milliseconds bound,
                          const volatile std::sig_atomic_t& stop)
{
    if (numeric(host, ipv4_only))
        return {LookupResult::Outcome::found, host, {}};
    // The thread keeps its own shared_ptr and its own copy of host, so both live on when this
    // function returns on a deadline or a stop.
    auto pending = std::make_shared<PendingLookup>();
    try {
        std::thread([pending, host, ipv4_only] {
            LookupResult result = resolve(host, ipv4_only);
            const std::lock_guard<std::mutex> lock(pending->mutex);
            pending->result = std::move(result);
            pending->done = true;
            pending->done_signal.notify_all();
        }).detach();
    }
    catch (const std::system_error& error) {
        return {LookupResult::Outcome::unknown, {}, "cannot start the name lookup", error.code().value()};
    }
    const auto deadline = Clock::now() + bound;
    std::unique_lock<std::mutex> lock(pending->mutex);
    while (!pending->done) {
        if (stop != 0)
            return {LookupResult::Outcome::stopped, {}, "stopped"};
        const auto now = Clock::now();
        if (now >= deadline)
            return {LookupResult::Outcome::timed_out,
                    {},
                    "no answer from the name server within " + duration_text(bound),
                    ETIMEDOUT};
        // Waking at least every STOP_POLL lets the stop flag be seen: a 5000 ms bound means up to
        // 50 wakes. A spurious wake just goes round the loop again.
        pending->done_signal.wait_for(lock, std::min<Clock::duration>(deadline - now, STOP_POLL));
    }
    return pending->result;
}

}  // namespace kelvara
