#pragma once
// Time as the bus sees it, for conversions that take time: the simulated
// chips and the sweep's wait for them both measure with it, and the bus's
// pauses, which a test may replace with waits that return at once.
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

// Blocks for the given number of milliseconds. A test may replace the wait.
void sleep_ms(int milliseconds);
using SleepHook = void (*)(int milliseconds);
SleepHook set_sleep_hook(SleepHook hook);
// Blocks for the given number of microseconds, as a slow adapter's line call
// does in the simulator. While a test has replaced the wait of sleep_ms it
// returns at once, so a simulated slow line costs such a test no time.
void sleep_us(long long microseconds);
// Every microsecond sleep_ms and sleep_us were asked for since the process
// started, whether or not a replaced wait really slept: the pauses the bus
// clock counts.
long long paused_us_total();

}  // namespace kelvara
