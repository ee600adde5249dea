#pragma once
// Time as the bus sees it, for conversions that take time: the simulated
// chips and the sweep's wait for them both measure with it.
//
// The elapsed time since an instant is the larger of the real (monotonic)
// time and the pauses asked of sleep_ms and sleep_us since then. With real
// sleeps the real time is always the larger, so the programs see real
// elapsed time; a test
// that replaces the wait with a no-op still sees its pauses advance the
// clock, so a simulated chip converts and a wait for it ends exactly as they
// would with real sleeps.

#include <cstdint>

namespace kelvara {

struct BusInstant {
    std::int64_t real_us = 0;
    long long paused_us = 0;
};

BusInstant bus_now();

// Whole milliseconds since then, never negative.
std::int64_t bus_ms_since(const BusInstant& then);
// Microseconds since then, never negative.
std::int64_t bus_us_since(const BusInstant& then);

}  // namespace kelvara
