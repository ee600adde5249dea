/*
 * Sends systemd notification datagrams for kvserver and decides when watchdog pings are due. The
 * constructor resolves NOTIFY_SOCKET and the watchdog variables; with no usable socket fd_ stays
 * -1 and send does nothing. ready must come first: it sets the time that next_ping and tick count
 * from. swept adds up the counters that every STATUS= line reports. Failed or short sends are only
 * counted in dropped_.
 */
#include "server/service_notify.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvara {

bool notify_address(const char* value, sockaddr_un& address, socklen_t& length)
{
    // Only a path ('/') or an abstract name ('@') is accepted; null or any other first character
    // is refused.
    if (value == nullptr || (value[0] != '/' && value[0] != '@'))
        return false;
    const std::size_t size = std::strlen(value);
    // A path needs its terminating zero; an abstract name is counted by length.
    if (size < 2 || size + (value[0] == '/' ? 1 : 0) > sizeof address.sun_path)
        return false;
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, value, size);
    // A zero first byte puts the name in the abstract namespace; the rest of the name follows it
    // unchanged.
    if (value[0] == '@')
        address.sun_path[0] = '\0';
    // For "/run/n" (6 bytes) the length is the sun_path offset plus 7, counting the zero; for "@n"
    // it is the offset plus 2.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size + (value[0] == '/' ? 1 : 0));
    return true;
}

std::optional<std::chrono::microseconds> watchdog_interval(const char* usec, const char* for_pid, long pid)
{
    // Decimal digits only, as systemd writes them; anything else is no watchdog.
    const auto number = [](const char* text) -> std::optional<unsigned long long> {
        // A leading digit rules out signs and spaces. At most 19 digits always fits in an unsigned
        // long long, so the errno check guards only the parse itself.
        if (text == nullptr || text[0] < '0' || text[0] > '9' || std::strlen(text) > 19)
            return std::nullopt;
        char* end = nullptr;
        errno = 0;
        const unsigned long long value = std::strtoull(text, &end, 10);
        if (errno != 0 || *end != '\0')
            return std::nullopt;
        return value;
    };
    const auto interval = number(usec);
    // Zero or an unreadable value means no watchdog.
    if (!interval || *interval == 0)
        return std::nullopt;
    if (for_pid != nullptr) {
        const auto owner = number(for_pid);
        // A WATCHDOG_PID that names another process, or that does not parse, turns the watchdog
        // off.
        if (!owner || *owner != static_cast<unsigned long long>(pid))
            return std::nullopt;
    }
    return std::chrono::microseconds(static_cast<std::chrono::microseconds::rep>(*interval));
}

ServiceNotifier::ServiceNotifier(const ServiceEnvironment& manager)
{
    // Without an address no socket opens and no watchdog interval is taken, so next_ping reports
    // nothing.
    if (!notify_address(manager.notify_socket, address_, address_length_))
        return;
    // Nonblocking: a manager that reads slowly costs a message, never the loop.
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0)
        return;
    if (const auto interval = kelvara::watchdog_interval(manager.watchdog_usec, manager.watchdog_pid, ::getpid()))
        interval_ = *interval;
}

ServiceNotifier::~ServiceNotifier()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void ServiceNotifier::send(const char* text, std::size_t size)
{
    if (fd_ < 0)
        return;
    // errno is restored so that a caller reading errno after a failed receive still sees that
    // receive's error.
    const int saved_errno = errno;
    if (::sendto(fd_, text, size, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address_),
                 address_length_) != static_cast<ssize_t>(size))
        ++dropped_;
    errno = saved_errno;
}

void ServiceNotifier::ready(Clock::time_point now)
{
    // Counting from ready, the first ping is due a third of the interval later.
    last_ping_ = now;
    const std::string message = "READY=1\nSTATUS=" + status_text(answered_, sweeps_, last_sweep_, last_sweep_ended_);
    send(message.data(), message.size());
}

std::optional<ServiceNotifier::Clock::time_point> ServiceNotifier::next_ping() const
{
    // Example: WATCHDOG_USEC=30000000 gives a ping every 10 s, against a 30 s deadline.
    if (interval_.count() == 0)
        return std::nullopt;
    // A third of the interval: a ping that comes a little late, from a busy
    // machine or between two line calls of a slow adapter, still lands
    // within half of it.
    return last_ping_ + interval_ / 3;
}

void ServiceNotifier::tick(Clock::time_point now)
{
    // The dereference is sound because a nonzero interval always gives a value.
    if (interval_.count() == 0 || now < *next_ping())
        return;
    last_ping_ = now;
    static constexpr char PING[] = "WATCHDOG=1";
    // sizeof less one leaves out the terminating zero.
    send(PING, sizeof PING - 1);
}

void ServiceNotifier::swept(std::uint64_t answered, Clock::duration sweep_time, long long ended)
{
    // The totals grow even without a socket, so the figures stay right for any later STATUS= line.
    answered_ += answered;
    ++sweeps_;
    last_sweep_ = sweep_time;
    last_sweep_ended_ = ended;
    if (fd_ < 0)
        return;
    const std::string message = "STATUS=" + status_text(answered_, sweeps_, last_sweep_, last_sweep_ended_);
    send(message.data(), message.size());
}

std::string ServiceNotifier::status_text(std::uint64_t answered, std::uint64_t sweeps, Clock::duration last_sweep,
                                         long long ended)
{
    // snprintf cuts any longer text to 159 characters.
    char text[160];
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(last_sweep).count();
    if (ended < 0) {
        std::snprintf(text, sizeof text, "answered %llu requests in %llu sweeps",
                      static_cast<unsigned long long>(answered), static_cast<unsigned long long>(sweeps));
        return text;
    }
    const std::time_t when = static_cast<std::time_t>(ended);
    std::tm local{};
    // "?" stands in when the local time cannot be worked out.
    char clock[32] = "?";
    if (::localtime_r(&when, &local) != nullptr)
        std::strftime(clock, sizeof clock, "%Y-%m-%d %H:%M:%S", &local);
    // 1234 ms prints as "1.234 s".
    std::snprintf(text, sizeof text, "answered %llu requests in %llu sweeps; last sweep at %s took %lld.%03lld s",
                  static_cast<unsigned long long>(answered), static_cast<unsigned long long>(sweeps), clock,
                  static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000));
    return text;
}

}  // namespace kelvara
