#pragma once
// The DS1621 family's driver: the chip's commands as transactions on a bus
// the caller owns, to the chip at the address given. It knows transactions
// only; the register formats are ds1621_registers.h's.

#include <cstddef>
#include <cstdint>

#include "sensorbus/ds1621_registers.h"
#include "sensorbus/i2c_transactions.h"

namespace kelvara::ds1621 {

// Each returns 0, or the bus code of the transaction that failed.

// Start Convert T, as the chip kind spells it.
int start_convert(I2CTransactions& bus, int address, ChipKind kind = ChipKind::ds1621);
// The temperature word in 1/256 degree Celsius into word; 0 there on failure.
int read_temperature(I2CTransactions& bus, int address, std::int16_t& word);
// The configuration register into config; 0 there on failure.
int read_config(I2CTransactions& bus, int address, std::uint8_t& config);

// Writes a register held in the chip's EEPROM only when it differs from what
// the chip holds: reads length bytes (1 or 2) of command, compares them under
// mask (a byte per byte; status bits are left out), and when they differ
// writes wanted (the bits outside mask kept as read) and waits out the EEPROM
// write. written tells whether a write was sent, even one the chip refused. The configuration register, TH and TL.
struct RegisterWrite {
    std::uint8_t command = ACCESS_CONFIG;
    std::uint8_t wanted[2] = {};
    std::uint8_t mask[2] = {0xFF, 0xFF};
    std::size_t length = 1;
};
int write_if_differs(I2CTransactions& bus, int address, const RegisterWrite& write, bool& written);

}  // namespace kelvara::ds1621
