// The bus master and the sweep against a simulated bus whose chips misbehave
// as the input says: the first bytes pick the range and the chips, every
// later byte decides what one SDA read sees (the chips' own answer, a chip
// pulling low out of turn, or an acknowledge that never comes).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sensorbus/bus_clock.h"
#include "sensorbus/sensor_sweep.h"
#include "tests/support/forwarding_line_driver.h"
#include "sensorbus/sim_lines.h"

namespace {

using namespace kelvara;

class MisbehavingLines final : public ForwardingLineDriver {
public:
    MisbehavingLines() : ForwardingLineDriver("fuzz:", sim_line_driver()) {}

    const std::uint8_t* data = nullptr;
    std::size_t size = 0;

protected:
    CtsLevel filter_cts(CtsLevel level) override
    {
        if (size == 0)
            return level;
        std::uint8_t choice = *data++;
        --size;
        switch (choice & 3) {
        case 1:
            return CtsLevel::off;  // something pulls SDA low
        case 2:
            return CtsLevel::on;  // nobody acknowledges, or a bit flips high
        case 3:
            return choice & 4 ? CtsLevel::failed : level;  // now and then the read itself fails
        default:
            return level;
        }
    }
};

MisbehavingLines lines;

void no_wait(int) {}

bool is_bus_code(int status)
{
    switch (status) {
    case 0:
    case I2C_ERR_BUS_BUSY:
    case I2C_ERR_NO_ACK:
    case I2C_ERR_ADDRESS_NAK:
    case I2C_ERR_SDA_MISMATCH:
    case I2C_ERR_SCL_TIMEOUT:
    case I2C_ERR_STOP:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void fail(const char* what, int slot, int value)
{
    std::fprintf(stderr, "invariant broken: %s (slot %d, value %d)\n", what, slot, value);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    set_sleep_hook(no_wait);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 10)
        return 0;
    int first = 1 + data[0] % 8;
    int last = 1 + data[1] % 8;

    static const char* const kinds[] = {"-", "21.5", "nak", "hold"};
    std::string device = "fuzz:sim:";
    for (int i = 0; i < 8; ++i) {
        std::uint8_t b = data[2 + i];
        if (i > 0)
            device += ',';
        device += (b & 3) == 1 ? std::to_string(static_cast<int>(static_cast<std::int8_t>(b)) / 2.0) : kinds[b & 3];
    }
    const LineDevice port{device.c_str(), &lines};
    lines.data = data + 10;
    lines.size = size - 10;

    // The steps of sweep_sensors, so that the conversions' statuses show too.
    SweepResult result;
    I2CBus bus;
    bus.open(port);
    sweep_open_bus(bus, first, last, SweepReads::whole_range, result);
    bus.close();
    const Readings& sweep = result.readings;
    if (sweep.first() != first || sweep.last() != last)
        fail("range not the one asked for", sweep.first(), sweep.last());

    for (int i = 0; i < 8; ++i) {
        const int status = sweep.status[i];
        const int word = sweep.word[i];
        bool in_range = i >= first - 1 && i <= last - 1;
        if (!in_range && (status != 0 || word != 0))
            fail("slot outside the range written", i, status);
        if (in_range && !is_bus_code(status))
            fail("status is not a bus code", i, status);
        if (in_range && status != 0 && word != 0)
            fail("failed reading carries a temperature", i, word);
        if (!is_bus_code(result.convert_status[i]))
            fail("conversion status is not a bus code", i, result.convert_status[i]);
    }

    // The sweep must have let go of the port, whatever happened on the bus.
    SerialLinePort again(port);
    if (!again.is_open())
        fail("port still held after the sweep", 0, again.last_open_errno());
    return 0;
}
