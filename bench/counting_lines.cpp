/*
 * Counts each line call the forwarding driver passes on to the simulated bus. It busy-waits cost_
 * after each dtr, rts, brk or cts call, while every other call only bumps setup and costs nothing.
 */
#include "bench/counting_lines.h"

#include "sensorbus/sim_lines.h"

namespace kelvara::bench {

CountingLines::CountingLines(std::chrono::nanoseconds cost)
    : ForwardingLineDriver(COUNTING_DEVICE_PREFIX, sim_line_driver()), cost_(cost)
{
}

void CountingLines::spend() const
{
    // A zero or negative cost returns before reading the clock, so the default of 0 ns adds no
    // time at all.
    if (cost_.count() <= 0)
        return;
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + cost_;
    while (clock::now() < until) {
    }
}

void CountingLines::observe(LineCall call, bool)
{
    switch (call) {
    case LineCall::dtr:
        ++counts_.dtr;
        break;
    case LineCall::rts:
        ++counts_.rts;
        break;
    case LineCall::brk:
        ++counts_.brk;
        break;
    case LineCall::cts:
        ++counts_.cts;
        break;
    default:
        ++counts_.setup;  // open and close: not line operations
        return;
    }
    spend();
}

}  // namespace kelvara::bench
