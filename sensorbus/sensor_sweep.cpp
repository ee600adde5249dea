#include "sensorbus/sensor_sweep.h"

#include "common/sweep_progress.h"
#include "sensorbus/bus_clock.h"
#include "sensorbus/ds1621.h"

namespace kelvara {

namespace {

// Polls the DONE bit of the chip at address until it is set, the chip does
// not answer, or the next poll would come later than the limit after its start.
void await_conversion(I2CTransactions& bus, int address, const BusInstant& started)
{
    for (;;) {
        std::uint8_t config = 0;
        if (ds1621::read_config(bus, address, config) != 0 || (config & ds1621::CONFIG_DONE) != 0)
            return;
        if (bus_ms_since(started) + SWEEP_AWAIT_POLL_MS > SWEEP_AWAIT_LIMIT_MS)
            return;
        bus.wait_ms(SWEEP_AWAIT_POLL_MS);
    }
}

}  // namespace

void sweep_open_bus(I2CTransactions& bus, int first, int last, SweepReads reads, SweepResult& result, SweepOptions options)
{
    BusInstant started[SENSOR_COUNT];
    note_sensor_read(0);

    // Every address is told to convert, whatever the range: the chips then
    // all hold a fresh reading and the sweep always takes the same time.
    // With the wait, the chips are started back to back and convert side by
    // side: each is polled before its read, so a pause here would only add.
    for (int n = 1; n <= SENSOR_COUNT; ++n) {
        if (options.await_conversion)
            started[n - 1] = bus_now();
        result.convert_status[n - 1] = ds1621::start_convert(bus, ds1621::address(n));
        if (!options.await_conversion)
            bus.wait_ms(CONVERT_WAIT_MS);
    }

    Readings& readings = result.readings;
    readings = Readings::of_range(first, last);
    for (int n : readings.sensors()) {
        if (reads == SweepReads::converted_only && result.convert_status[n - 1] != 0)
            continue;
        const int address = ds1621::address(n);
        note_sensor_read(n);
        if (options.await_conversion)
            await_conversion(bus, address, started[n - 1]);
        readings.status[Readings::slot(n)] = ds1621::read_temperature(bus, address, readings.word[Readings::slot(n)]);
    }
}

Readings sweep_sensors(const LineDevice& device, int first, int last, SweepOptions options, PortOpening* opening)
{
    SweepResult result;
    I2CBus bus;
    bus.open(device);
    if (opening != nullptr) {
        opening->opened = bus.port_open();
        opening->open_errno = opening->opened ? 0 : bus.open_errno();
    }
    sweep_open_bus(bus, first, last, SweepReads::whole_range, result, options);
    bus.close();
    return result.readings;
}

}  // namespace kelvara
