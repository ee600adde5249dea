#pragma once
// The one value every program passes from the bus to its outputs: what one
// sweep read for a range of sensors. The program that reads the bus fills it;
// the page, the metrics, the JSON documents and the datagram reply render it.

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/sensor_count.h"

namespace kelvara {

struct Readings {
    int first = 1;
    int last = 0;  // below first: nothing was read
    // Temperature words in 1/256 degree Celsius, 0 where the read failed.
    std::array<std::int16_t, SENSOR_COUNT> word{};
    // 0, or the negative code of what failed. Slots outside first..last hold
    // 0 in both arrays.
    std::array<int, SENSOR_COUNT> status{};
    // When the readings were taken, in seconds since the Unix epoch: the end
    // of the sweep, or the arrival of kvserver's reply; 0 when not known.
    // No datagram carries it: each program sets it from its own clock.
    std::int64_t taken_unix_s = 0;

    // The slot of sensor n (1 to SENSOR_COUNT).
    static constexpr std::size_t slot(int n) { return static_cast<std::size_t>(n - 1); }
};

// The range first..last with every sensor of it failed with status: what an
// output shows when the sensors could not be read at all.
constexpr Readings failed_readings(int first, int last, int status)
{
    Readings readings;
    readings.first = first;
    readings.last = last;
    // Only slots 1 to SENSOR_COUNT exist, whatever the range says.
    for (int n = first < 1 ? 1 : first; n <= last && n <= SENSOR_COUNT; ++n)
        readings.status[Readings::slot(n)] = status;
    return readings;
}

}  // namespace kelvara
