#pragma once
// A Linux I2C adapter through i2c-dev (/dev/i2c-N): the kernel's ioctls on
// the open device, nothing more.

#include "sensorbus/i2c_adapter.h"

namespace kelvara {

class DevI2CKernel final : public I2CKernel {
public:
    DevI2CKernel() = default;
    ~DevI2CKernel();
    DevI2CKernel(const DevI2CKernel&) = delete;
    DevI2CKernel& operator=(const DevI2CKernel&) = delete;

    // Opens device and locks it as the serial ports are locked, so that two
    // programs never interleave their transactions. 0, or the errno: EBUSY
    // when another program holds it, ENOTTY when it is no I2C adapter (it
    // does not answer I2C_FUNCS).
    int open(const char* device);
    void close();
    bool is_open() const { return fd_ >= 0; }

    int functions(unsigned long& funcs) override;
    int set_slave(int address7) override;
    int transfer(i2c_msg* messages, unsigned count) override;
    int smbus(std::uint8_t read_write, std::uint8_t command, std::uint32_t size, i2c_smbus_data* data) override;

private:
    int fd_ = -1;
};

}  // namespace kelvara
