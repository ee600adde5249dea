// The i2c-dev adapter at the ioctl boundary, on the fake kernel's pretend
// adapters below /fake/: what a device is found to be, the requests in their
// order, the SMBus-only paths, and each errno as its bus code.

#include <cerrno>
#include <string>

#include <gtest/gtest.h>
#include <linux/i2c.h>

#include "common/status_codes.h"
#include "sensorbus/sensor_sweep.h"
#include "tests/support/fake_kernel.h"
#include "tests/support/no_pauses.h"

namespace kelvara {
namespace {

class I2CDev : public test::WithoutPauses {
protected:
    test::FakeKernel kernel;
};

Readings sweep_one(const char* device)
{
    return sweep_sensors(LineDevice{device}, 1, 1);
}

// A device that is no terminal but answers I2C_FUNCS is swept as an adapter:
// locked, I2C_SLAVE before the transfers, the read joined to its command.
TEST_F(I2CDev, AnAdapterIsFoundAndSweptWithRepeatedStarts)
{
    kernel.add_i2c("/fake/i2c-1");
    const Readings r = sweep_one("/fake/i2c-1");
    EXPECT_EQ(r.status[0], 0);
    EXPECT_EQ(r.word[0], 0x1580);
    const std::string log = kernel.joined_log();
    const auto at = [&](const std::string& what) { return log.find(what); };
    ASSERT_NE(at("I2C_FUNCS"), std::string::npos) << log;
    EXPECT_LT(at("flock LOCK_EX|LOCK_NB\nI2C_FUNCS"), at("I2C_SLAVE 0x48")) << log;
    EXPECT_LT(at("I2C_SLAVE 0x48"), at("I2C_RDWR w0xac r1")) << log;
    EXPECT_LT(at("I2C_RDWR w0xee\n"), at("I2C_RDWR w0xaa r2")) << log;
    EXPECT_EQ(log.find("I2C_SMBUS"), std::string::npos) << log;
    EXPECT_EQ(kernel.open_fds(), 0);
}

// Without plain I2C: SMBus transfers, two bytes by a block read where the
// adapter has one, else by a word read whose bytes swap.
TEST_F(I2CDev, SmbusOnlyAdapters)
{
    const struct {
        unsigned long funcs;
        const char* read;
    } cases[] = {
        {I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_WORD_DATA |
             I2C_FUNC_SMBUS_READ_I2C_BLOCK,
         "I2C_SMBUS read 0xaa size 8"},
        {I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_WORD_DATA,
         "I2C_SMBUS read 0xaa size 3"},
    };
    for (const auto& c : cases) {
        kernel.log.clear();
        kernel.add_i2c("/fake/i2c-2").funcs = c.funcs;
        kernel.tty("/fake/i2c-2").temperature[0] = 0xFE;  // -1.5: the sign sits in the MSB
        const Readings r = sweep_one("/fake/i2c-2");
        EXPECT_EQ(r.status[0], 0) << c.read;
        EXPECT_EQ(r.word[0], -384) << c.read;
        const std::string log = kernel.joined_log();
        EXPECT_NE(log.find("I2C_SMBUS write 0xee size 1"), std::string::npos) << log;
        EXPECT_NE(log.find(c.read), std::string::npos) << log;
        EXPECT_EQ(log.find("I2C_RDWR"), std::string::npos) << log;
    }
}

// Every errno of the adapter as the bus code the outputs name.
TEST_F(I2CDev, ErrnosAsBusCodes)
{
    const struct {
        int slave_errno;
        int transfer_errno;
        int quick_errno;
        int status;
    } cases[] = {
        {0, ENXIO, 0, I2C_ERR_ADDRESS_NAK}, {0, EREMOTEIO, ENXIO, I2C_ERR_ADDRESS_NAK},  // not even the address taken
        {0, EREMOTEIO, 0, I2C_ERR_NO_ACK},  // the address taken, a data byte not
        {0, ETIMEDOUT, 0, I2C_ERR_TIMEOUT}, {0, ENODEV, 0, I2C_ERR_TIMEOUT},
        {0, EIO, 0, I2C_ERR_TIMEOUT},       {0, EAGAIN, 0, I2C_ERR_BUS_BUSY},
        {EBUSY, 0, 0, I2C_ERR_DRIVER_OWNS},
    };
    for (const auto& c : cases) {
        test::FakeTty& adapter = kernel.add_i2c("/fake/i2c-3");
        adapter.slave_errno = c.slave_errno;
        adapter.transfer_errno = c.transfer_errno;
        adapter.quick_errno = c.quick_errno;
        const Readings r = sweep_one("/fake/i2c-3");
        EXPECT_EQ(r.status[0], c.status) << c.transfer_errno << " " << c.slave_errno;
        EXPECT_EQ(r.word[0], 0);
    }
}

// A terminal stays a serial port; kind = i2c refuses it, kind = serial
// never asks a non-terminal for I2C_FUNCS.
TEST_F(I2CDev, TheKindForcesTheBus)
{
    kernel.add("/fake/ttyS0");
    kernel.add_i2c("/fake/i2c-4");
    SweepOptions i2c;
    i2c.bus = BusKind::i2c;
    SweepOptions serial;
    serial.bus = BusKind::serial;
    PortOpening opening;
    EXPECT_EQ(sweep_sensors(LineDevice{"/fake/ttyS0"}, 1, 1, i2c, &opening).status[0], I2C_ERR_SDA_MISMATCH);
    EXPECT_FALSE(opening.opened);
    EXPECT_EQ(opening.open_errno, ENOTTY);
    kernel.log.clear();
    EXPECT_EQ(sweep_sensors(LineDevice{"/fake/i2c-4"}, 1, 1, serial).status[0], I2C_ERR_SDA_MISMATCH);
    EXPECT_EQ(kernel.joined_log().find("I2C_FUNCS"), std::string::npos);
    EXPECT_EQ(sweep_sensors(LineDevice{"/fake/i2c-4"}, 1, 1, i2c).status[0], 0);
}

// A held adapter is refused as a held serial port is.
TEST_F(I2CDev, TheAdapterIsExclusive)
{
    kernel.add_i2c("/fake/i2c-5");
    int fd = -1;
    int result = 0;
    ASSERT_TRUE(kernel.open("/fake/i2c-5", 0, fd));
    ASSERT_TRUE(kernel.flock(fd, 6, result));  // LOCK_EX | LOCK_NB
    PortOpening opening;
    const Readings r = sweep_sensors(LineDevice{"/fake/i2c-5"}, 1, 1, {}, &opening);
    EXPECT_EQ(r.status[0], I2C_ERR_SDA_MISMATCH);
    EXPECT_FALSE(opening.opened);
    EXPECT_EQ(opening.open_errno, EBUSY);
    kernel.close(fd, result);
}

}  // namespace
}  // namespace kelvara
