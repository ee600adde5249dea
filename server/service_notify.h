#pragma once
// What kvserver tells systemd, for a Type=notify service, by the service
// manager's notification protocol: one datagram per message to the
// AF_UNIX socket named by NOTIFY_SOCKET (a path, or an abstract name written
// with a leading '@'). READY=1 once its port is bound, WATCHDOG=1 at a third
// of the unit's WatchdogSec= (WATCHDOG_USEC, meant for this process when
// WATCHDOG_PID names it or is unset), from the serving loop and from inside
// a sweep that makes progress, and a STATUS= line an operator reads in
// `systemctl status`. Every message is sent without waiting: one that the
// manager's queue cannot take now is dropped. Without NOTIFY_SOCKET nothing
// is sent and no ping is due.

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kelvara {

// The address NOTIFY_SOCKET names; false for a value that is none ("@" or
// "/" first, at most the room of sun_path).
bool notify_address(const char* value, sockaddr_un& address, socklen_t& length);

// The watchdog interval of WATCHDOG_USEC when it is meant for process pid
// (WATCHDOG_PID unset, or pid in decimal); none for anything else.
std::optional<std::chrono::microseconds> watchdog_interval(const char* usec, const char* for_pid, long pid);

// What the service manager put in the environment, as the program read it:
// NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID; null where unset.
struct ServiceEnvironment {
    const char* notify_socket = nullptr;
    const char* watchdog_usec = nullptr;
    const char* watchdog_pid = nullptr;
};

class ServiceNotifier {
public:
    using Clock = std::chrono::steady_clock;

    // Takes the socket and the watchdog interval the manager set, and opens
    // the socket messages go out on; nothing when there is no NOTIFY_SOCKET.
    explicit ServiceNotifier(const ServiceEnvironment& manager);
    ~ServiceNotifier();
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    // The port is bound: READY=1 and the first STATUS=.
    void ready(Clock::time_point now);
    // When the next ping is due; nothing without a watchdog.
    std::optional<Clock::time_point> next_ping() const;
    // Pings when one is due; the loop calls it every time it wakes, and a
    // sweep each time it makes progress. Allocates nothing.
    void tick(Clock::time_point now);
    // A round of the loop answered this many requests from one sweep that took
    // sweep_time and ended at the wall-clock time ended (seconds since 1970).
    void swept(std::uint64_t answered, Clock::duration sweep_time, long long ended);

    // The STATUS= text for these figures (no sweep yet: ended < 0).
    static std::string status_text(std::uint64_t answered, std::uint64_t sweeps, Clock::duration last_sweep,
                                   long long ended);

    std::chrono::microseconds watchdog_interval() const { return interval_; }
    // Messages the manager's queue could not take, dropped.
    std::uint64_t dropped() const { return dropped_; }

private:
    // One datagram, never waited for; dropped when it cannot go now.
    void send(const char* text, std::size_t size);

    int fd_ = -1;
    sockaddr_un address_{};
    socklen_t address_length_ = 0;
    std::chrono::microseconds interval_{0};
    Clock::time_point last_ping_{};
    std::uint64_t answered_ = 0;
    std::uint64_t sweeps_ = 0;
    Clock::duration last_sweep_{};
    long long last_sweep_ended_ = -1;
    std::uint64_t dropped_ = 0;
};

}  // namespace kelvara
