#include "sensorbus/bus_clock.h"

#include <chrono>

#include "sensorbus/line_access.h"

namespace kelvara {

BusInstant bus_now()
{
    const auto since_epoch = std::chrono::steady_clock::now().time_since_epoch();
    return BusInstant{std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count(), sleep_ms_total()};
}

std::int64_t bus_ms_since(const BusInstant& then)
{
    const BusInstant now = bus_now();
    const std::int64_t real_ms = (now.real_us - then.real_us) / 1000;
    const std::int64_t paused_ms = now.paused_ms - then.paused_ms;
    const std::int64_t elapsed = real_ms > paused_ms ? real_ms : paused_ms;
    return elapsed > 0 ? elapsed : 0;
}

}  // namespace kelvara
