#pragma once
// A chart read back from its markup: the frame its <svg> states, and each
// polyline's points (a lone dot as a one-point line) mapped back to times
// and values.

#include <cstdint>
#include <string>
#include <vector>

namespace kelvara::test {

struct ReadPoint {
    double unix_s = 0.0;
    double value = 0.0;
};

// The lines of the first <svg> in markup, in document order; the hourly
// charts' bands are not lines.
std::vector<std::vector<ReadPoint>> chart_lines(const std::string& markup);

}  // namespace kelvara::test
