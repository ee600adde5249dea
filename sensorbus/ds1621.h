#pragma once
// The DS1621 chip driver: the chip's commands as transfers on a bus the
// caller owns, to the chip at the address given. It knows transfers only;
// the register formats are ds1621_registers.h's.

#include <cstdint>

#include "sensorbus/ds1621_registers.h"
#include "sensorbus/i2c_bus.h"

namespace kelvara::ds1621 {

// Each returns 0, or the bus code of the transfer that failed.

// Start Convert T.
int start_convert(I2CBus& bus, int address);
// The temperature word in 1/256 degree Celsius into word; 0 there on failure.
int read_temperature(I2CBus& bus, int address, std::int16_t& word);
// The configuration register into config; 0 there on failure.
int read_config(I2CBus& bus, int address, std::uint8_t& config);

}  // namespace kelvara::ds1621
