#pragma once
// Line operations of a sweep: counted on the lines of a simulated bus, and
// worked out from the steps of the bus algorithm (not by running it), so that
// the count has something independent to be checked against.

#include <optional>

#include "tests/support/forwarding_line_driver.h"

namespace kelvara::bench {

// Devices "count:<simulated device>" go through the counter while it lives.
inline constexpr const char* COUNTING_PREFIX = "count:";

class CountingLines final : public ForwardingLineDriver {
public:
    CountingLines();
    long line_ops() const { return line_ops_; }

protected:
    void observe(LineCall call, bool on) override;

private:
    long line_ops_ = 0;
};

// What a sweep of sensors first to last prescribes on a "sim:" bus; nothing
// when a chip of it is neither normal nor absent.
std::optional<long> prescribed_line_ops(const char* sim_device, int first, int last);

}  // namespace kelvara::bench
