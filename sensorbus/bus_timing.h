#pragma once
// The pauses and sample counts of the bus, named so that code timing a sweep
// can work out what the bus must spend without copying the numbers.

namespace kelvara {

// Milliseconds: after the break powers the chips, after the bus-clearing
// read, and after each Start Convert T (a conversion takes that long).
inline constexpr int BUS_POWER_UP_MS = 100;
inline constexpr int BUS_RESET_SETTLE_MS = 50;
inline constexpr int CONVERT_WAIT_MS = 50;

// spin_delay counts of a quarter bit.
inline constexpr int BIT_DELAY = 10;
// Samples of SDA that must all read high before a start condition.
inline constexpr int BUS_FREE_SAMPLES = 90;

// Line calls in a sweep of sensors 1 to 8 with all eight chips present,
// opening and closing the bus included: with a slow adapter these, not the
// pauses, set how long a sweep takes.
inline constexpr long SWEEP_LINE_CALLS = 4397;

}  // namespace kelvara
