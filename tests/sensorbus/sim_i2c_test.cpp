// The simulated I2C adapter end to end through the sweep: the same chips
// give the same words and statuses as on a simulated serial port, the
// configuration is written only when it differs, the chips convert in
// one-shot mode and a conversion that never ends is an error, not the
// power-up 0.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "common/status_codes.h"
#include "sensorbus/adapter_sweep.h"
#include "sensorbus/bus_clock.h"
#include "sensorbus/sensor_sweep.h"
#include "sensorbus/sim_i2c.h"
#include "tests/support/no_pauses.h"

namespace kelvara {
namespace {

class SimI2C : public test::WithoutPauses {};

Readings sweep(const std::string& device, int first, int last, SweepOptions options = {})
{
    return sweep_sensors(LineDevice{device.c_str()}, first, last, options);
}

// The chip entries that both kinds of device take, on every adapter flavour:
// plain I2C, SMBus with block reads, SMBus with word reads only.
TEST_F(SimI2C, SameWordsAndStatusesAsTheSerialSimulator)
{
    const char* entries[] = {
        "21.5,-,25.5", "1,2,3,-,5,6,7,8", "-0.5,nak,-55,125", "", "hold,20", "-,-,-,-,-,-,-,8", "22.5,nak",
    };
    const char* flavours[] = {"", "/smbus=block", "/smbus=word"};
    for (const char* entry : entries) {
        const Readings serial = sweep(std::string("sim:") + entry, 1, 8);
        for (const char* flavour : flavours) {
            const std::string device = std::string("i2c-sim:") + entry + flavour;
            const Readings adapter = sweep(device, 1, 8);
            EXPECT_EQ(adapter.word, serial.word) << device;
            EXPECT_EQ(adapter.status, serial.status) << device;
        }
    }
}

// The codes only an adapter gives: a driver's address, a transfer that
// times out, an adapter unplugged, a device that cannot be opened.
TEST_F(SimI2C, AdapterCodes)
{
    const struct {
        const char* device;
        int status[3];
    } cases[] = {
        {"i2c-sim:21,busy,22", {0, I2C_ERR_DRIVER_OWNS, 0}},
        {"i2c-sim:21,timeout,-", {0, I2C_ERR_TIMEOUT, I2C_ERR_ADDRESS_NAK}},
        {"i2c-sim:21,22/gone=1", {I2C_ERR_TIMEOUT, I2C_ERR_TIMEOUT, I2C_ERR_TIMEOUT}},
        {"i2c-sim:21,22/smbus=bad", {I2C_ERR_SDA_MISMATCH, I2C_ERR_SDA_MISMATCH, I2C_ERR_SDA_MISMATCH}},
    };
    for (const auto& c : cases) {
        const Readings r = sweep(c.device, 1, 3);
        for (int n = 1; n <= 3; ++n)
            EXPECT_EQ(r.status[Readings::slot(n)], c.status[n - 1]) << c.device << " sensor " << n;
    }
}

// 12-bit chips carry 1/16 degree in the word; resolution cuts it.
TEST_F(SimI2C, ResolutionOfTheDs1631)
{
    SweepOptions options;
    options.chips[0] = ChipSetting{ChipKind::ds1631, 12};
    options.chips[1] = ChipSetting{ChipKind::ds1721, 10};
    options.chips[2] = ChipSetting{ChipKind::ds1631, 9};
    const Readings r = sweep("i2c-sim:ds1631=21.0625,ds1721=21.0625,ds1631.10=-0.5625", 1, 3, options);
    EXPECT_EQ(r.status[0], 0);
    EXPECT_EQ(r.word[0], 21 * 256 + 16);
    EXPECT_EQ(r.word[1], 21 * 256);  // 10 bits: quarter degrees
    EXPECT_EQ(r.word[2], -256);      // 9 bits cut the two's complement word: -0.5625 reads -1.0
}

// The EEPROM is written once per chip per program, and only when it differs.
TEST_F(SimI2C, ConfigurationWrittenOnceAndOnlyWhenItDiffers)
{
    const char* device = "i2c-sim:ds1631.12=20,ds1631.10.oneshot=21,ds1621.oneshot=22,23/transfer=0.000";
    SweepOptions options;
    ChipMemory memory;
    options.memory = &memory;
    options.chips[0] = ChipSetting{ChipKind::ds1631, 12};  // holds 12 bits, continuous: 1SHOT written
    options.chips[1] = ChipSetting{ChipKind::ds1631, 10};  // holds what is wanted: never written
    options.chips[2] = ChipSetting{ChipKind::ds1621, 9};   // one-shot already
    options.chips[3] = ChipSetting{ChipKind::ds1621, 9};   // continuous: written
    for (int sweep_number = 0; sweep_number < 50; ++sweep_number) {
        const Readings r = sweep(device, 1, 4, options);
        ASSERT_EQ(r.status[0], 0);
        ASSERT_EQ(r.status[3], 0);
    }
    // A program started anew finds the chips set and writes nothing.
    ChipMemory next_program;
    options.memory = &next_program;
    sweep(device, 1, 4, options);
    const long expected[4] = {1, 0, 0, 1};
    for (int n = 1; n <= 4; ++n) {
        SimI2CChipState state;
        ASSERT_TRUE(sim_i2c_chip_state(device, n, state));
        EXPECT_EQ(state.eeprom_writes, expected[n - 1]) << "sensor " << n;
        EXPECT_NE(state.config & ds1621::CONFIG_1SHOT, 0) << "sensor " << n;
        EXPECT_EQ(state.conversions, 51) << "sensor " << n;
    }
    EXPECT_EQ(memory.eeprom_writes, 2);
    EXPECT_EQ(next_program.eeprom_writes, 0);
}

// A chip whose conversion does not end within its limit reports an error,
// never the 0 its temperature register holds from power-up.
TEST_F(SimI2C, ConversionThatNeverEndsIsAnError)
{
    const Readings r = sweep("i2c-sim:21@5000,22@500", 1, 2);
    EXPECT_EQ(r.status[0], I2C_ERR_TIMEOUT);
    EXPECT_EQ(r.word[0], 0);
    EXPECT_EQ(r.status[1], 0);
    EXPECT_EQ(r.word[1], 22 * 256);
}

// A sweep of 1 to 8 chips takes one conversion and its transactions, within
// a tenth, on an adapter of 1 ms per transfer (the bus clock counts the pauses).
TEST_F(SimI2C, SweepTakesOneConversionAndItsTransactions)
{
    for (int chips = 1; chips <= 8; ++chips) {
        std::string device = "i2c-sim:";
        for (int n = 1; n <= chips; ++n)
            device += std::string(n > 1 ? "," : "") + "ds1631=20@750";
        device += "/transfer=1";
        SweepOptions options;
        ChipMemory memory;
        options.memory = &memory;
        for (int n = 1; n <= SENSOR_COUNT; ++n)
            options.chips[n - 1] = ChipSetting{ChipKind::ds1631, 12};
        sweep(device, 1, chips, options);  // settles the configuration, learns the time
        const BusInstant start = bus_now();
        const Readings r = sweep(device, 1, chips, options);
        const std::int64_t took_ms = bus_ms_since(start);
        for (int n = 1; n <= chips; ++n)
            ASSERT_EQ(r.status[Readings::slot(n)], 0);
        // Start, DONE and read: three transfers per chip.
        const double floor_ms = 750.0 + 3.0 * chips;
        EXPECT_LE(took_ms, 1.1 * floor_ms) << chips << " chips";
        EXPECT_GE(took_ms, 750) << chips << " chips";
    }
}

}  // namespace
}  // namespace kelvara
