#include "server/service_notify.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <systemd/sd-daemon.h>

namespace kelvara {

ServiceNotifier::ServiceNotifier()
{
    // Nobody to ping without NOTIFY_SOCKET; else only a watchdog meant for
    // this process (WATCHDOG_PID, when set).
    const char* socket = std::getenv("NOTIFY_SOCKET");
    std::uint64_t usec = 0;
    if (socket != nullptr && socket[0] != '\0' && ::sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
        interval_ = std::chrono::microseconds(usec);
}

void ServiceNotifier::ready(Clock::time_point now)
{
    last_ping_ = now;
    const std::string status = status_text(answered_, sweeps_, last_sweep_, last_sweep_ended_);
    ::sd_notifyf(0, "READY=1\nSTATUS=%s", status.c_str());
}

std::optional<ServiceNotifier::Clock::time_point> ServiceNotifier::next_ping() const
{
    if (interval_.count() == 0)
        return std::nullopt;
    // Half the interval: a late wake-up on a busy machine still lands in time.
    return last_ping_ + interval_ / 2;
}

void ServiceNotifier::tick(Clock::time_point now)
{
    if (interval_.count() == 0 || now < *next_ping())
        return;
    last_ping_ = now;
    ::sd_notify(0, "WATCHDOG=1");
}

void ServiceNotifier::swept(std::uint64_t answered, Clock::duration sweep_time, long long ended)
{
    answered_ += answered;
    ++sweeps_;
    last_sweep_ = sweep_time;
    last_sweep_ended_ = ended;
    const std::string status = status_text(answered_, sweeps_, last_sweep_, last_sweep_ended_);
    ::sd_notifyf(0, "STATUS=%s", status.c_str());
}

std::string ServiceNotifier::status_text(std::uint64_t answered, std::uint64_t sweeps, Clock::duration last_sweep,
                                         long long ended)
{
    char text[160];
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(last_sweep).count();
    if (ended < 0) {
        std::snprintf(text, sizeof text, "answered %llu requests in %llu sweeps",
                      static_cast<unsigned long long>(answered), static_cast<unsigned long long>(sweeps));
        return text;
    }
    const std::time_t when = static_cast<std::time_t>(ended);
    std::tm local{};
    char clock[32] = "?";
    if (::localtime_r(&when, &local) != nullptr)
        std::strftime(clock, sizeof clock, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text, sizeof text, "answered %llu requests in %llu sweeps; last sweep at %s took %lld.%03lld s",
                  static_cast<unsigned long long>(answered), static_cast<unsigned long long>(sweeps), clock,
                  static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000));
    return text;
}

}  // namespace kelvara
