#include "sensorbus/bus_clock.h"

#include <chrono>

#include "sensorbus/line_access.h"

namespace kelvara {

BusInstant bus_now()
{
    const auto since_epoch = std::chrono::steady_clock::now().time_since_epoch();
    return BusInstant{std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count(), paused_us_total()};
}

std::int64_t bus_us_since(const BusInstant& then)
{
    const BusInstant now = bus_now();
    const std::int64_t real_us = now.real_us - then.real_us;
    const std::int64_t paused_us = now.paused_us - then.paused_us;
    const std::int64_t elapsed = real_us > paused_us ? real_us : paused_us;
    return elapsed > 0 ? elapsed : 0;
}

std::int64_t bus_ms_since(const BusInstant& then) { return bus_us_since(then) / 1000; }

}  // namespace kelvara
