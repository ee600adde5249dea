#include "sensorbus/sensor_sweep.h"

#include <cerrno>
#include <cstring>

#include "common/sweep_progress.h"
#include "sensorbus/adapter_sweep.h"
#include "sensorbus/sim_i2c.h"
#include "sensorbus/sim_lines.h"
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

void sweep_open_bus(I2CTransactions& bus, int first, int last, SweepReads reads, SweepResult& result,
                    SweepOptions options)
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

namespace {

// A device that could not be opened as an adapter: every sensor as a serial
// port that could not be opened shows it.
Readings unopened(int first, int last, int open_errno, PortOpening* opening)
{
    if (opening != nullptr)
        *opening = PortOpening{false, open_errno};
    return failed_readings(first, last, I2C_ERR_SDA_MISMATCH);
}

bool swept_as_adapter(const LineDevice& device, int first, int last, const SweepOptions& options, Readings& readings,
                      PortOpening* opening)
{
    SweepResult result;
    int open_errno = 0;
    switch (sweep_adapter(device.name, first, last, SweepReads::whole_range, options, result, open_errno)) {
    case AdapterSweep::swept:
        if (opening != nullptr)
            *opening = PortOpening{};
        readings = result.readings;
        return true;
    case AdapterSweep::failed:
        readings = unopened(first, last, open_errno, opening);
        return true;
    case AdapterSweep::not_adapter:
        break;
    }
    return false;
}

}  // namespace

Readings sweep_sensors(const LineDevice& device, int first, int last, SweepOptions options, PortOpening* opening)
{
    const bool named_device = device.driver == nullptr && usable_line_device(device);
    const bool sim_port =
        named_device && std::strncmp(device.name, SIM_DEVICE_PREFIX, std::strlen(SIM_DEVICE_PREFIX)) == 0;
    Readings readings = Readings::of_range(first, last);
    if (named_device && (is_sim_i2c_device(device.name) || options.bus == BusKind::i2c)) {
        if (!swept_as_adapter(device, first, last, options, readings, opening))
            readings = unopened(first, last, ENOTTY, opening);
        return readings;
    }
    SweepResult result;
    I2CBus bus;
    bus.open_port(device);
    // Not a terminal: an I2C adapter, when it answers I2C_FUNCS.
    if (!bus.port_open() && bus.open_errno() == ENOTTY && named_device && !sim_port &&
        options.bus == BusKind::automatic && swept_as_adapter(device, first, last, options, readings, opening))
        return readings;
    bus.power_up();
    bus.reset();
    if (opening != nullptr) {
        opening->opened = bus.port_open();
        opening->open_errno = opening->opened ? 0 : bus.open_errno();
    }
    sweep_open_bus(bus, first, last, SweepReads::whole_range, result, options);
    bus.close();
    // The serial bus writes no thermostat: the program says so rather than
    // leave a setting of its file without effect unsaid.
    if (options.memory != nullptr) {
        for (int n = 1; n <= SENSOR_COUNT; ++n) {
            const auto i = static_cast<std::size_t>(n - 1);
            if (options.chips[i].thermostat)
                options.memory->thermostat[i] = ThermostatState::serial_bus;
        }
    }
    return result.readings;
}

}  // namespace kelvara
