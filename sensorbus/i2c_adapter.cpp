#include "sensorbus/i2c_adapter.h"

#include <cerrno>
#include <linux/i2c-dev.h>

#include "common/status_codes.h"
#include "sensorbus/bus_clock.h"

namespace kelvara {

int bus_code_of_errno(int error)
{
    switch (error) {
    case 0:
        return STATUS_OK;
    case ENXIO:
        return I2C_ERR_ADDRESS_NAK;
    case EREMOTEIO:
        return I2C_ERR_NO_ACK;
    case EBUSY:
        return I2C_ERR_DRIVER_OWNS;
    case EAGAIN:
        return I2C_ERR_BUS_BUSY;
    default:
        return I2C_ERR_TIMEOUT;  // ETIMEDOUT, and ENODEV or EIO from an adapter unplugged
    }
}

int I2CAdapterBus::start()
{
    slave_ = -1;
    return kernel_.functions(funcs_);
}

// I2C_SLAVE before every first transfer to an address: I2C_RDWR does not
// check whether a kernel driver owns it, and writing to a chip under its
// driver would upset both.
int I2CAdapterBus::select(int address)
{
    const int address7 = (address & 0xFF) >> 1;
    if (slave_ == address7)
        return 0;
    if (int error = kernel_.set_slave(address7))
        return bus_code_of_errno(error);
    slave_ = address7;
    return 0;
}

// EREMOTEIO says only that some byte was not acknowledged: a quick write to
// the address tells a chip that is there (a data byte: -12) from none (-13).
int I2CAdapterBus::failed(int error, int address)
{
    if (error != EREMOTEIO)
        return bus_code_of_errno(error);
    int answer = 0;
    if ((funcs_ & I2C_FUNC_SMBUS_QUICK) != 0) {
        answer = kernel_.smbus(I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr);
    }
    else {
        std::uint8_t scratch = 0;
        i2c_msg probe{static_cast<__u16>((address & 0xFF) >> 1), I2C_M_RD, 1, &scratch};
        answer = kernel_.transfer(&probe, 1);
    }
    return answer == 0 ? I2C_ERR_NO_ACK : I2C_ERR_ADDRESS_NAK;
}

int I2CAdapterBus::send_command(int address, std::uint8_t command)
{
    if (int code = select(address))
        return code;
    if (plain_i2c()) {
        i2c_msg message{static_cast<__u16>(slave_), 0, 1, &command};
        return failed(kernel_.transfer(&message, 1), address);
    }
    return failed(kernel_.smbus(I2C_SMBUS_WRITE, command, I2C_SMBUS_BYTE, nullptr), address);
}

int I2CAdapterBus::write_command(int address, std::uint8_t command, const std::uint8_t* data, std::size_t length)
{
    if (int code = select(address))
        return code;
    if (length > 2)
        length = 2;
    if (plain_i2c()) {
        std::uint8_t bytes[3] = {command, length > 0 ? data[0] : std::uint8_t{0},
                                 length > 1 ? data[1] : std::uint8_t{0}};
        i2c_msg message{static_cast<__u16>(slave_), 0, static_cast<__u16>(length + 1), bytes};
        return failed(kernel_.transfer(&message, 1), address);
    }
    i2c_smbus_data value{};
    if (length == 0)
        return failed(kernel_.smbus(I2C_SMBUS_WRITE, command, I2C_SMBUS_BYTE, nullptr), address);
    if (length == 1) {
        value.byte = data[0];
        return failed(kernel_.smbus(I2C_SMBUS_WRITE, command, I2C_SMBUS_BYTE_DATA, &value), address);
    }
    // SMBus sends a word's low byte first; the chip takes its MSB first.
    value.word = static_cast<__u16>(data[0] | (data[1] << 8));
    return failed(kernel_.smbus(I2C_SMBUS_WRITE, command, I2C_SMBUS_WORD_DATA, &value), address);
}

int I2CAdapterBus::command_then_read(int address, std::uint8_t command, std::uint8_t* reply, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        reply[i] = 0;
    if (int code = select(address))
        return code;
    if (length > 2)
        length = 2;
    int error = 0;
    if (plain_i2c()) {
        // One I2C_RDWR: the write and the read joined by a repeated start.
        std::uint8_t answer[2] = {};
        i2c_msg messages[2] = {{static_cast<__u16>(slave_), 0, 1, &command},
                               {static_cast<__u16>(slave_), I2C_M_RD, static_cast<__u16>(length), answer}};
        error = kernel_.transfer(messages, 2);
        for (std::size_t i = 0; error == 0 && i < length; ++i)
            reply[i] = answer[i];
    }
    else {
        error = smbus_read(command, reply, length);
    }
    return failed(error, address);
}

int I2CAdapterBus::smbus_read(std::uint8_t command, std::uint8_t* reply, std::size_t length)
{
    i2c_smbus_data value{};
    if (length == 1) {
        const int error = kernel_.smbus(I2C_SMBUS_READ, command, I2C_SMBUS_BYTE_DATA, &value);
        if (error == 0)
            reply[0] = value.byte;
        return error;
    }
    if ((funcs_ & I2C_FUNC_SMBUS_READ_I2C_BLOCK) != 0) {
        value.block[0] = static_cast<__u8>(length);
        const int error = kernel_.smbus(I2C_SMBUS_READ, command, I2C_SMBUS_I2C_BLOCK_DATA, &value);
        if (error == 0 && value.block[0] < length)
            return EIO;  // fewer bytes than asked: the adapter failed us
        for (std::size_t i = 0; error == 0 && i < length; ++i)
            reply[i] = value.block[i + 1];
        return error;
    }
    // A word comes LSB first, the chip sends its MSB first: the bytes swap.
    const int error = kernel_.smbus(I2C_SMBUS_READ, command, I2C_SMBUS_WORD_DATA, &value);
    if (error == 0) {
        reply[0] = static_cast<std::uint8_t>(value.word & 0xFF);
        reply[1] = static_cast<std::uint8_t>(value.word >> 8);
    }
    return error;
}

void I2CAdapterBus::wait_ms(int milliseconds)
{
    sleep_ms(milliseconds);
}

}  // namespace kelvara
