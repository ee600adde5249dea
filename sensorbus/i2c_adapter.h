#pragma once
// The chip transactions on an I2C adapter the kernel drives: Linux i2c-dev
// (/dev/i2c-N), or the simulated adapter that answers the same requests in
// the process. The kernel's ioctls are used directly (linux/i2c-dev.h): the
// four requests needed are a few lines each, where libi2c would add a
// library and a package for the SMBus ones alone.

#include <cstdint>
#include <linux/i2c.h>

#include "sensorbus/i2c_transactions.h"

namespace kelvara {

// What i2c-dev offers an open adapter, each answering 0 or an errno.
class I2CKernel {
public:
    I2CKernel() = default;
    I2CKernel(const I2CKernel&) = delete;
    I2CKernel& operator=(const I2CKernel&) = delete;

    virtual int functions(unsigned long& funcs) = 0;              // I2C_FUNCS
    virtual int set_slave(int address7) = 0;                      // I2C_SLAVE
    virtual int transfer(i2c_msg* messages, unsigned count) = 0;  // I2C_RDWR
    virtual int smbus(std::uint8_t read_write, std::uint8_t command, std::uint32_t size,
                      i2c_smbus_data* data) = 0;  // I2C_SMBUS

protected:
    ~I2CKernel() = default;
};

// The bus code of an errno from a transfer: ENXIO no chip, EREMOTEIO a byte
// not acknowledged (the caller tells address from data), EBUSY a driver's
// address, EAGAIN a bus held busy, the rest a transfer that timed out or an
// adapter that is gone.
int bus_code_of_errno(int error);

class I2CAdapterBus final : public I2CTransactions {
public:
    explicit I2CAdapterBus(I2CKernel& kernel) : kernel_(kernel) {}

    // Asks the adapter what it can do; 0, or the errno of I2C_FUNCS.
    int start();
    // Plain I2C with repeated starts, or SMBus transfers only.
    bool plain_i2c() const { return (funcs_ & I2C_FUNC_I2C) != 0; }
    unsigned long functions() const { return funcs_; }

    int send_command(int address, std::uint8_t command) override;
    int write_command(int address, std::uint8_t command, const std::uint8_t* data, std::size_t length) override;
    int command_then_read(int address, std::uint8_t command, std::uint8_t* reply, std::size_t length) override;
    void wait_ms(int milliseconds) override;

private:
    int select(int address);
    int failed(int error, int address);
    int smbus_read(std::uint8_t command, std::uint8_t* reply, std::size_t length);

    I2CKernel& kernel_;
    unsigned long funcs_ = 0;
    int slave_ = -1;
};

}  // namespace kelvara
