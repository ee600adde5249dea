/*
 * Reads the DS1621-family chips first..last on one I2C bus in three passes. The first pass checks
 * each chip's configuration. The second starts conversions back to back on every chip whose
 * configuration pass had no error. The third waits for each DONE, reads the temperature and, after
 * a good reading, checks the thermostat registers. ChipMemory, taken from options or a local one
 * for a single sweep, carries across sweeps which chips are settled, the conversion times seen,
 * thermostat state and EEPROM writes. sweep_adapter picks the simulated or i2c-dev kernel by the
 * device name, and run_sweep starts an I2CAdapterBus on it.
 */
#include "sensorbus/adapter_sweep.h"

#include <cerrno>

#include "common/sweep_progress.h"
#include "sensorbus/bus_clock.h"
#include "sensorbus/ds1621.h"
#include "sensorbus/i2c_adapter.h"
#include "sensorbus/i2c_dev.h"
#include "sensorbus/sim_i2c.h"

namespace kelvara {

namespace {

// One-shot mode, and the resolution wanted where the chip has one.
int settle_config(I2CTransactions& bus, int n, const ChipSetting& chip, ChipMemory& memory)
{
    // A chip settled earlier in this memory costs no transfer.
    if (memory.settled[n - 1])
        return 0;
    ds1621::RegisterWrite write;
    write.command = ds1621::ACCESS_CONFIG;
    write.wanted[0] = ds1621::CONFIG_1SHOT;
    write.mask[0] = ds1621::CONFIG_1SHOT;
    // A plain ds1621 has only the 1SHOT bit compared; other kinds also have their resolution bits
    // compared.
    if (chip.kind != ChipKind::ds1621) {
        write.wanted[0] = static_cast<std::uint8_t>(write.wanted[0] | ds1621::resolution_config(chip.resolution));
        write.mask[0] = static_cast<std::uint8_t>(write.mask[0] | ds1621::CONFIG_RESOLUTION);
    }
    bool written = false;
    const int error = ds1621::write_if_differs(bus, ds1621::address(n), write, written);
    // Counted even when the write then failed, since written is set before the write is sent.
    if (written)
        ++memory.eeprom_writes;
    // Once written, never again in this program, even if the chip refused it.
    memory.settled[n - 1] = error == 0 || written;
    return error;
}

// TH, TL and POL of the chip at sensor n, written where they differ, once
// per program, and only while word (the chip's reading just taken) is within
// the temperatures its EEPROM may be written at: else postponed to a later sweep.
void settle_thermostat(I2CTransactions& bus, int n, const ChipSetting& chip, std::int16_t word, ChipMemory& memory)
{
    ThermostatState& state = memory.thermostat[n - 1];
    if (!chip.thermostat || state == ThermostatState::settled)
        return;
    // Out of range, the word is kept and the state is postponed; a later good reading tries again
    // because postponed is not settled.
    if (!ds1621::eeprom_writable_at(word)) {
        state = ThermostatState::postponed;
        memory.postponed_word[n - 1] = word;
        return;
    }
    ds1621::RegisterWrite writes[3];
    const std::int16_t thresholds[2] = {chip.th_word, chip.tl_word};
    // Each threshold is split into high and low bytes. The low byte is compared only under
    // threshold_lsb_mask for the resolution.
    for (int i = 0; i < 2; ++i) {
        const auto bits = static_cast<std::uint16_t>(thresholds[i]);
        writes[i].command = i == 0 ? ds1621::ACCESS_TH : ds1621::ACCESS_TL;
        writes[i].length = 2;
        writes[i].wanted[0] = static_cast<std::uint8_t>(bits >> 8);
        writes[i].wanted[1] = static_cast<std::uint8_t>(bits & 0xFF);
        writes[i].mask[1] = ds1621::threshold_lsb_mask(chip.resolution);
    }
    // writes[2] keeps the default command ACCESS_CONFIG and length 1, with only POL compared.
    writes[2].wanted[0] = chip.tout_active_high ? ds1621::CONFIG_POL : 0;
    writes[2].mask[0] = ds1621::CONFIG_POL;
    bool any_written = false;
    int error = 0;
    for (const ds1621::RegisterWrite& write : writes) {
        bool written = false;
        error = ds1621::write_if_differs(bus, ds1621::address(n), write, written);
        if (written)
            ++memory.eeprom_writes;
        any_written = any_written || written;
        // The first error stops the loop, and the later registers wait for another sweep.
        if (error != 0)
            break;
    }
    memory.thermostat_error[n - 1] = error;
    // Once anything was written, never again in this program.
    state = error == 0 || any_written ? ThermostatState::settled : ThermostatState::unchecked;
}

// Waits for DONE of the chip at sensor n, started at started.
int await_done(I2CTransactions& bus, int n, const ChipSetting& chip, const BusInstant& started, ChipMemory& memory)
{
    const long long nominal_us = ds1621::conversion_us(chip.kind, chip.resolution);
    const long long limit_us = conversion_limit_us(chip);
    // A poll every 1/64 of the nominal time, at least 1 ms: 750000 us gives 11 ms.
    const int poll_ms = nominal_us / 64000 > 1 ? static_cast<int>(nominal_us / 64000) : 1;
    // Seven eighths of the last time seen, so 400000 us gives 350000 us of quiet wait. With no
    // time seen (0) polling starts at once.
    const long long quiet_us = memory.observed_us[n - 1] * 7 / 8;
    const long long elapsed_us = bus_us_since(started);
    if (quiet_us > elapsed_us)
        bus.wait_ms(static_cast<int>((quiet_us - elapsed_us) / 1000));
    for (;;) {
        std::uint8_t config = 0;
        // A failed config read ends the wait with its bus code.
        if (int error = ds1621::read_config(bus, ds1621::address(n), config))
            return error;
        if ((config & ds1621::CONFIG_DONE) != 0) {
            // The time from start to DONE is kept for the next sweep's quiet wait.
            memory.observed_us[n - 1] = bus_us_since(started);
            return 0;
        }
        // Time-out is declared before a poll that would end past the limit.
        if (bus_us_since(started) + poll_ms * 1000LL > limit_us)
            return I2C_ERR_TIMEOUT;
        bus.wait_ms(poll_ms);
    }
}

AdapterSweep run_sweep(I2CKernel& kernel, int first, int last, SweepReads reads, const SweepOptions& options,
                       SweepResult& result, int& open_errno)
{
    I2CAdapterBus bus(kernel);
    // A non-zero start result is the errno reported as failed.
    open_errno = bus.start();
    if (open_errno != 0)
        return AdapterSweep::failed;
    // After a good start the result is always swept; each sensor's error is in result.
    sweep_one_shot(bus, first, last, reads, result, options);
    return AdapterSweep::swept;
}

}  // namespace

void sweep_one_shot(I2CTransactions& bus, int first, int last, SweepReads reads, SweepResult& result,
                    const SweepOptions& options)
{
    ChipMemory local;
    // Without a shared memory, every sweep checks the configuration afresh and has no conversion
    // times seen.
    ChipMemory& memory = options.memory != nullptr ? *options.memory : local;
    note_sensor_read(0);
    result.convert_status = {};
    Readings& readings = result.readings;
    readings = Readings::of_range(first, last);
    // Each sensor's first error, carried through the three passes.
    int failed[SENSOR_COUNT] = {};
    BusInstant started[SENSOR_COUNT];
    for (int n : readings.sensors())
        failed[n - 1] = settle_config(bus, n, options.chips[n - 1], memory);
    for (int n : readings.sensors()) {
        if (failed[n - 1] != 0)
            continue;
        // The start is taken just before the command, so the wait measures from it.
        started[n - 1] = bus_now();
        failed[n - 1] = ds1621::start_convert(bus, ds1621::address(n), options.chips[n - 1].kind);
        result.convert_status[n - 1] = failed[n - 1];
    }
    for (int n : readings.sensors()) {
        const std::size_t slot = Readings::slot(n);
        // Only a failed start_convert skips a sensor here; a configuration error still reports its
        // code.
        if (reads == SweepReads::converted_only && result.convert_status[n - 1] != 0)
            continue;
        note_sensor_read(n);
        int error = failed[n - 1];
        if (error == 0)
            error = await_done(bus, n, options.chips[n - 1], started[n - 1], memory);
        if (error == 0)
            error = ds1621::read_temperature(bus, ds1621::address(n), readings.word[slot]);
        readings.status[slot] = error;
        // A failed reading has its word zeroed.
        if (error != 0)
            readings.word[slot] = 0;
        else
            settle_thermostat(bus, n, options.chips[n - 1], readings.word[slot], memory);
    }
}

AdapterSweep sweep_adapter(const char* device, int first, int last, SweepReads reads, const SweepOptions& options,
                           SweepResult& result, int& open_errno)
{
    // A simulated device is picked by name before any i2c-dev open.
    if (is_sim_i2c_device(device)) {
        SimI2CKernel kernel;
        open_errno = kernel.open(device);
        if (open_errno != 0)
            return AdapterSweep::failed;
        return run_sweep(kernel, first, last, reads, options, result, open_errno);
    }
    DevI2CKernel kernel;
    open_errno = kernel.open(device);
    // ENOTTY on open is reported as not_adapter rather than failed.
    if (open_errno == ENOTTY)
        return AdapterSweep::not_adapter;
    if (open_errno != 0)
        return AdapterSweep::failed;
    return run_sweep(kernel, first, last, reads, options, result, open_errno);
}

}  // namespace kelvara
