/*
 * Turns the DS1621 commands into transactions on the caller's bus, each returning the failing
 * transaction's code or 0. The reads zero their output on failure. write_if_differs reads a
 * register and merges the wanted bits under the mask. It writes only when the result differs, then
 * waits EEPROM_WRITE_MS.
 */
#include "sensorbus/ds1621.h"

namespace kelvara::ds1621 {

int start_convert(I2CTransactions& bus, int address, ChipKind kind)
{
    return bus.send_command(address, start_convert_command(kind));
}

int read_temperature(I2CTransactions& bus, int address, std::int16_t& word)
{
    std::uint8_t reply[2] = {};
    const int error = bus.command_then_read(address, READ_TEMPERATURE, reply, sizeof reply);
    // The word is built by word_from_bytes from the two bytes in the order received.
    word = error == 0 ? word_from_bytes(reply[0], reply[1]) : 0;
    return error;
}

int read_config(I2CTransactions& bus, int address, std::uint8_t& config)
{
    std::uint8_t reply[1] = {};
    const int error = bus.command_then_read(address, ACCESS_CONFIG, reply, sizeof reply);
    config = error == 0 ? reply[0] : 0;
    return error;
}

int write_if_differs(I2CTransactions& bus, int address, const RegisterWrite& write, bool& written)
{
    written = false;
    // Any length other than 2 is treated as 1.
    const std::size_t length = write.length == 2 ? 2 : 1;
    std::uint8_t held[2] = {};
    if (int error = bus.command_then_read(address, write.command, held, length))
        return error;
    std::uint8_t bytes[2] = {};
    bool differs = false;
    for (std::size_t i = 0; i < length; ++i) {
        // For example, held 0x8C with mask 0x01 and wanted 0x01 gives 0x8D, which differs.
        bytes[i] = static_cast<std::uint8_t>((held[i] & ~write.mask[i]) | (write.wanted[i] & write.mask[i]));
        differs = differs || bytes[i] != held[i];
    }
    if (!differs)
        return 0;
    // Set before the write is sent, so a refused write still counts as written.
    written = true;
    if (int error = bus.write_command(address, write.command, bytes, length))
        return error;
    // The EEPROM wait comes only after the bus accepted the write.
    bus.wait_ms(EEPROM_WRITE_MS);
    return 0;
}

}  // namespace kelvara::ds1621
