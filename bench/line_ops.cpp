#include "bench/line_ops.h"

#include "sensorbus/bus_timing.h"
#include "sensorbus/sim_lines.h"

namespace kelvara::bench {

CountingLines::CountingLines() : ForwardingLineDriver(COUNTING_PREFIX, sim_line_driver()) {}

void CountingLines::observe(LineCall call, bool)
{
    // Open, close and the settings saved and restored are not line operations.
    if (call == LineCall::dtr || call == LineCall::rts || call == LineCall::brk || call == LineCall::cts)
        ++line_ops_;
}

namespace {

constexpr long OPS_PER_BIT = 4;    // drive SDA, raise SCL, sense SDA, lower SCL
constexpr long BITS_PER_BYTE = 9;  // eight data bits and the acknowledge
constexpr long RELEASE = 2;        // SCL, then SDA, released
constexpr long BREAK = 1;
constexpr long START = RELEASE + BUS_FREE_SAMPLES + 2;  // + SDA low, SCL low
constexpr long STOP = 4;                                // SDA low, SCL high, SDA high, SDA sensed
constexpr long SENT = BITS_PER_BYTE * OPS_PER_BIT;
constexpr long RECEIVED = SENT + 1;  // SDA released after the acknowledge

// Start Convert T. An absent chip leaves its address unacknowledged: the
// write ends there without a stop, and the next start releases the bus.
constexpr long convert(bool present)
{
    return present ? START + 2 * SENT + STOP : START + SENT;
}

// Read Temperature: the command without a stop, a repeated start, the read
// address and two bytes, a stop. Unacknowledged, a stop frees the bus.
constexpr long read_temperature(bool present)
{
    return present ? START + 2 * SENT + START + SENT + 2 * RECEIVED + STOP : START + SENT + STOP;
}

// Opening: lines released, break on, the bus-clearing read, lines released
// again. Closing: lines released, break off.
constexpr long OPEN = RELEASE + BREAK + RECEIVED + RELEASE;
constexpr long CLOSE = RELEASE + BREAK;

}  // namespace

std::optional<long> prescribed_line_ops(const char* sim_device, int first, int last)
{
    SimChipSetup chips[SENSOR_COUNT];
    if (!parse_sim_device(sim_device, chips))
        return std::nullopt;
    long ops = OPEN + CLOSE;
    for (int n = 1; n <= SENSOR_COUNT; ++n) {
        const SimChipKind kind = chips[n - 1].kind;
        if (kind != SimChipKind::normal && kind != SimChipKind::absent)
            return std::nullopt;
        ops += convert(kind == SimChipKind::normal);
        if (n >= first && n <= last)
            ops += read_temperature(kind == SimChipKind::normal);
    }
    return ops;
}

}  // namespace kelvara::bench
