#pragma once
// The server's read of its sensors played from a table, for the tests of the
// reply rules, the batch and the loop: sensor n gives the table's nth entry,
// and every call is noted.

#include <array>
#include <cstdint>

#include "common/readings.h"
#include "common/sensor_count.h"
#include "server/reply_builder.h"

namespace kelvara::test {

struct ChipReading {
    std::int16_t word;
    std::int8_t status;
};
using ScriptedBus = std::array<ChipReading, SENSOR_COUNT>;

// How often the sweep ran, and the range it read last.
struct SweepLog {
    int calls = 0;
    int first = 0;
    int last = 0;
};

// Reads sensors first..last from bus and notes the call in log; both must
// outlive the sweep.
inline ReadSensors scripted_sweep(const ScriptedBus& bus, SweepLog& log)
{
    return [&bus, &log](int first, int last) {
        ++log.calls;
        log.first = first;
        log.last = last;
        Readings readings = Readings::of_range(first, last);
        for (int n = first; n <= last; ++n) {
            readings.word[Readings::slot(n)] = bus[Readings::slot(n)].word;
            readings.status[Readings::slot(n)] = bus[Readings::slot(n)].status;
        }
        return readings;
    };
}

}  // namespace kelvara::test
