#include "sensorbus/ds1621.h"

#include <cstddef>

namespace kelvara::ds1621 {

namespace {

// The command byte, then a repeated start and the answer into reply, then a stop.
int command_then_read(I2CBus& bus, int address, std::uint8_t command, std::uint8_t* reply, std::size_t length)
{
    if (bus.write(address, &command, 1) != 1) {
        const int error = bus.last_error;
        bus.stop();  // so the next sensor starts on a free bus
        return error;
    }
    if (bus.read_and_stop(address, reply, length) != static_cast<int>(length))
        return bus.last_error;
    return 0;
}

}  // namespace

int start_convert(I2CBus& bus, int address)
{
    const std::uint8_t command = START_CONVERT;
    return bus.write_and_stop(address, &command, 1) == 1 ? 0 : bus.last_error;
}

int read_temperature(I2CBus& bus, int address, std::int16_t& word)
{
    std::uint8_t reply[2] = {};
    const int error = command_then_read(bus, address, READ_TEMPERATURE, reply, sizeof reply);
    word = error == 0 ? word_from_bytes(reply[0], reply[1]) : 0;
    return error;
}

int read_config(I2CBus& bus, int address, std::uint8_t& config)
{
    std::uint8_t reply[1] = {};
    const int error = command_then_read(bus, address, ACCESS_CONFIG, reply, sizeof reply);
    config = error == 0 ? reply[0] : 0;
    return error;
}

}  // namespace kelvara::ds1621
