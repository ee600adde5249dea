#pragma once
// The bus as the chip driver sees it: whole transactions addressed to one
// chip. The serial master bit-bangs them on the modem lines; an I2C adapter
// (Linux i2c-dev, or the simulated one) hands them to its kernel whole.

#include <cstddef>
#include <cstdint>

namespace kelvara {

class I2CTransactions {
public:
    I2CTransactions() = default;
    I2CTransactions(const I2CTransactions&) = delete;
    I2CTransactions& operator=(const I2CTransactions&) = delete;

    // Each returns 0 or the bus code of what failed (common/status_codes.h).
    // address is the chip's 8-bit write address (0x90 for sensor 1).

    // The command byte alone, then a stop.
    virtual int send_command(int address, std::uint8_t command) = 0;
    // The command byte and length data bytes (at most 2), then a stop.
    virtual int write_command(int address, std::uint8_t command, const std::uint8_t* data, std::size_t length) = 0;
    // The command byte, a repeated start, length bytes (1 or 2) read into
    // reply, then a stop. reply holds zeros on failure.
    virtual int command_then_read(int address, std::uint8_t command, std::uint8_t* reply, std::size_t length) = 0;

    virtual void wait_ms(int milliseconds) = 0;

protected:
    ~I2CTransactions() = default;
};

}  // namespace kelvara
