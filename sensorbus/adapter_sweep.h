#pragma once
// The sweep on an I2C adapter, whose chips keep their power and their
// configuration (EEPROM) and may convert on their own.
//
// It runs the chips in one-shot mode: each conversion is started by this
// sweep and its end seen in DONE, which one-shot mode defines, so a reading
// is never older than one conversion when the reply leaves and never the
// power-up 0 (a chip whose DONE never comes reports I2C_ERR_TIMEOUT). In
// continuous mode the chip would hand out whatever it last converted, of any
// age, and DONE would say nothing. The configuration is checked once per
// program and written only when it differs, so a normal sweep never writes
// the EEPROM (good for some 50000 writes). All chips are started back to
// back and convert side by side; each is then polled: from its start when
// its conversion time has not been seen yet, else from 7/8 of the time it
// took last, so that the polls' transfers stay few on a slow adapter.
// A chip whose thermostat the file sets has TH, TL and POL checked after its
// first good reading and written where they differ, once per program, and
// only at a reading of 0 to 70 degrees C, where its data sheet allows EEPROM
// writes; at any other it is postponed to a later sweep (ChipMemory says so).

#include "sensorbus/i2c_transactions.h"
#include "sensorbus/sensor_sweep.h"

namespace kelvara {

// The longest a sweep waits for a chip's DONE: twice its data sheet time.
constexpr long long conversion_limit_us(const ChipSetting& chip)
{
    return 2 * ds1621::conversion_us(chip.kind, chip.resolution) + 50000;
}

// One sweep of first..last on an open adapter. Allocates nothing.
void sweep_one_shot(I2CTransactions& bus, int first, int last, SweepReads reads, SweepResult& result,
                    const SweepOptions& options);

enum class AdapterSweep : std::uint8_t {
    swept,
    not_adapter,  // the device does not answer I2C_FUNCS: no I2C adapter
    failed        // it could not be opened: the errno in open_errno
};

// Opens the adapter named (i2c-sim: or an i2c-dev device), sweeps it, closes it.
AdapterSweep sweep_adapter(const char* device, int first, int last, SweepReads reads, const SweepOptions& options,
                           SweepResult& result, int& open_errno);

}  // namespace kelvara
