#pragma once
// What kvserver tells systemd through sd_notify, for a Type=notify service:
// READY=1 once its port is bound, WATCHDOG=1 from the serving loop at half the
// unit's WatchdogSec=, and a STATUS= line an operator reads in
// `systemctl status`. Without NOTIFY_SOCKET in the environment (not started
// by systemd, or not as Type=notify) nothing is sent and no ping is due.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kelvara {

class ServiceNotifier {
public:
    using Clock = std::chrono::steady_clock;

    // Reads the watchdog interval systemd set (WATCHDOG_USEC, for this
    // process); none when there is no watchdog.
    ServiceNotifier();

    // The port is bound: READY=1 and the first STATUS=.
    void ready(Clock::time_point now);
    // When the loop must wake for the next ping; nothing without a watchdog.
    std::optional<Clock::time_point> next_ping() const;
    // Pings when one is due; the loop calls it every time it wakes.
    void tick(Clock::time_point now);
    // A round of the loop answered this many requests from one sweep that took
    // sweep_time and ended at the wall-clock time ended (seconds since 1970).
    void swept(std::uint64_t answered, Clock::duration sweep_time, long long ended);

    // The STATUS= text for these figures (no sweep yet: ended < 0).
    static std::string status_text(std::uint64_t answered, std::uint64_t sweeps, Clock::duration last_sweep,
                                   long long ended);

    std::chrono::microseconds watchdog_interval() const { return interval_; }

private:
    void send_status(bool with_ping, Clock::time_point now);

    std::chrono::microseconds interval_{0};
    Clock::time_point last_ping_{};
    std::uint64_t answered_ = 0;
    std::uint64_t sweeps_ = 0;
    Clock::duration last_sweep_{};
    long long last_sweep_ended_ = -1;
};

}  // namespace kelvara
