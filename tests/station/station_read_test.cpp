// The station read in one place: the bus a program resolved, swept, the
// file's offsets added and the readings dated.

#include "station/station_read.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "common/status_codes.h"
#include "common/status_text.h"
#include "sensorbus/sim_i2c.h"
#include "tests/sensorbus/recording_lines.h"
#include "tests/support/no_pauses.h"
#include "tests/support/config_of.h"
#include "tests/hwmon/sysfs_tree.h"

namespace kelvara {
namespace {

using test::config_of;

TEST(StationRead, ConversionWaitFromEnvironmentThenFileThenOff)
{
    struct Case {
        const char* variable;  // KELVARA_AWAIT_CONVERSION's value, or null
        const char* file;
        bool expected;
    } cases[] = {
        {nullptr, "", false},
        {nullptr, "[bus]\nawait_conversion = true\n", true},
        {nullptr, "[bus]\nawait_conversion = false\n", false},
        {"1", "", true},
        {"1", "[bus]\nawait_conversion = false\n", true},
        {"0", "[bus]\nawait_conversion = true\n", false},
        {"", "[bus]\nawait_conversion = true\n", false},
        {"yes", "", false},
        {"11", "", false},
        {" 1", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose_sweep_options(c.variable, config_of(c.file)).await_conversion, c.expected)
            << (c.variable != nullptr ? c.variable : "unset") << " with " << c.file;
        EXPECT_EQ(station_bus(ComDevice{}, c.variable, config_of(c.file)).options.await_conversion, c.expected);
    }
}

TEST(StationRead, CalibrationTouchesOnlyListedSensorsThatRead)
{
    const StationConfig config =
        config_of("[[sensor]]\nnumber = 1\noffset = 1.5\n[[sensor]]\nnumber = 2\noffset = -2\n"
                  "[[sensor]]\nnumber = 4\noffset = 19.9\n[[sensor]]\nnumber = 8\noffset = 3\n");
    Readings sweep = Readings::of_range(1, 4);
    sweep.word = {0x1500, 0x1500, 0x1500, 0x7D00, 0, 0, 0, 0x1000};
    sweep.status = {0, -13, 0, 0, 0, 0, 0, 0};
    calibrate(sweep, config);
    EXPECT_EQ(sweep.word[0], 0x1500 + 384);  // 21.0 + 1.5
    EXPECT_EQ(sweep.word[1], 0x1500);        // failed read: no offset
    EXPECT_EQ(sweep.word[2], 0x1500);        // not listed
    EXPECT_EQ(sweep.word[3], 32767);         // 125 + 19.9: clamped
    EXPECT_EQ(sweep.word[7], 0x1000);        // outside the sweep's range
}

// 2026-12-13 09:30:05 UTC.
std::chrono::system_clock::time_point fixed_wall_clock()
{
    return std::chrono::system_clock::time_point(std::chrono::seconds(1797154205));
}

// The device and driver the bus is handed are the ones swept; the readings
// come back calibrated and dated by the clock given.
TEST(StationRead, SweepsTheDeviceItIsGivenThenCalibratesAndDates)
{
    test::RecordingLines recorder;  // also takes the pauses, as calls
    const StationConfig config = config_of("[[sensor]]\nnumber = 3\noffset = -0.5\n");
    StationBus bus = station_bus(resolve_com_device(3, "rec:sim:21.5,-,25.5", config), nullptr, config);
    bus.driver = &recorder;
    PortOpening opening;
    opening.opened = false;
    const Readings readings = read_station(bus, 1, 3, config, fixed_wall_clock, &opening);
    EXPECT_TRUE(opening.opened);
    EXPECT_EQ(recorder.count("open"), 1);
    EXPECT_EQ(recorder.count("close"), 1);
    EXPECT_EQ(readings.status[0], 0);
    EXPECT_EQ(readings.word[0], 0x1580);  // 21.5, not listed
    EXPECT_EQ(readings.status[1], I2C_ERR_ADDRESS_NAK);
    EXPECT_EQ(readings.status[2], 0);
    EXPECT_EQ(readings.word[2], 0x1900);  // 25.5 - 0.5
    EXPECT_EQ(readings.taken_unix_s, 1797154205);
}

// A device the bus cannot use fails every sensor as a port that did not
// open, without an errno, and never reaches a driver.
TEST(StationRead, AnUnusableDeviceFailsEverySensor)
{
    test::NoPauses no_pauses;
    const StationConfig config = config_of("");
    const std::string too_long(COM_DEVICE_NAME_MAX + 1, 'x');
    for (const ComDevice& com :
         {resolve_com_device(0, nullptr, config), resolve_com_device(3, too_long.c_str(), config)}) {
        PortOpening opening;
        const Readings readings =
            read_station(station_bus(com, nullptr, config), 1, 2, config, fixed_wall_clock, &opening);
        EXPECT_FALSE(opening.opened);
        EXPECT_EQ(opening.open_errno, 0);
        EXPECT_EQ(readings.status[0], I2C_ERR_SDA_MISMATCH);
        EXPECT_EQ(readings.status[1], I2C_ERR_SDA_MISMATCH);
    }
}

// The same chips on a simulated adapter and on a simulated serial port give
// the station the same words and statuses, calibrated alike, and so every
// output the same words; the adapter's own codes have their words too.
TEST(StationRead, AnAdapterReadsAsTheSerialPortDoes)
{
    test::NoPauses no_pauses;
    const StationConfig config = config_of("[[sensor]]\nnumber = 2\noffset = 1.5\n");
    const char* entries[] = {"21.5,-,25.5", "nak,20,hold", "-,-,-", "-55,125,nak,0", "1,2,3,4,5,6,7,8"};
    for (const char* entry : entries) {
        const std::string serial = std::string("sim:") + entry;
        const std::string adapter = std::string("i2c-sim:") + entry;
        const Readings a = read_station(station_bus(resolve_com_device(3, serial.c_str(), config), nullptr, config), 1,
                                        8, config, fixed_wall_clock);
        const Readings b = read_station(station_bus(resolve_com_device(3, adapter.c_str(), config), nullptr, config), 1,
                                        8, config, fixed_wall_clock);
        EXPECT_EQ(a.word, b.word) << entry;
        EXPECT_EQ(a.status, b.status) << entry;
    }
    const struct {
        const char* device;
        int status;
        const char* name;
    } codes[] = {
        {"i2c-sim:busy", I2C_ERR_DRIVER_OWNS, "driver owns address"},
        {"i2c-sim:timeout", I2C_ERR_TIMEOUT, "timed out"},
        {"i2c-sim:20/gone=1", I2C_ERR_TIMEOUT, "timed out"},
        {"i2c-sim:nak", I2C_ERR_NO_ACK, "no acknowledge"},
        {"i2c-sim:-", I2C_ERR_ADDRESS_NAK, "address not acknowledged"},
    };
    for (const auto& c : codes) {
        const Readings r = read_station(station_bus(resolve_com_device(3, c.device, config), nullptr, config), 1, 1,
                                        config, fixed_wall_clock);
        EXPECT_EQ(r.status[0], c.status) << c.device;
        EXPECT_STREQ(status_text(r.status[0]), c.name) << c.device;
    }
}

// The chips named in the file are set once per program: the station's bus
// keeps what it found across its reads.
TEST(StationRead, TheFilesChipsAreSetOncePerProgram)
{
    test::NoPauses no_pauses;
    const char* device = "i2c-sim:ds1631=20.0625,ds1721.9=21.25";
    const StationConfig config = config_of(
        "[[sensor]]\nnumber = 1\nchip = \"ds1631\"\n[[sensor]]\nnumber = 2\nchip = \"ds1721\"\nresolution = 10\n");
    const StationBus bus = station_bus(resolve_com_device(3, device, config), nullptr, config);
    for (int i = 0; i < 20; ++i) {
        const Readings r = read_station(bus, 1, 2, config, fixed_wall_clock);
        ASSERT_EQ(r.status[0], 0);
        EXPECT_EQ(r.word[0], 20 * 256 + 16);
        EXPECT_EQ(r.word[1], 21 * 256 + 64);
    }
    EXPECT_EQ(bus.memory.eeprom_writes, 2);  // 1SHOT on both, 10 bits on the second
    SimI2CChipState state;
    ASSERT_TRUE(sim_i2c_chip_state(device, 2, state));
    EXPECT_EQ(state.eeprom_writes, 1);
    EXPECT_EQ(ds1621::resolution_of(state.config), 10);
}

// kind = "hwmon": the driver instances of [bus] adapter are read, not swept,
// and the file's offsets apply as on every other bus.
TEST(StationRead, HwmonReadsTheAdaptersDriverInstances)
{
    test::SysfsTree tree;
    tree.put("bus/i2c/devices/1-0048/hwmon/hwmon3/temp1_input", "21500\n");
    tree.put("bus/i2c/devices/1-004a/hwmon/hwmon4/temp1_input", "-5062\n");
    tree.put("bus/i2c/devices/2-0049/hwmon/hwmon5/temp1_input", "30000\n");  // another adapter's
    const StationConfig config = config_of("[bus]\nkind = \"hwmon\"\nadapter = 1\n"
                                           "[[sensor]]\nnumber = 1\noffset = 0.5\n");
    StationBus bus = station_bus(resolve_com_device(3, "i2c-sim:20", config), nullptr, config);
    EXPECT_EQ(bus.hwmon.adapter, 1);
    bus.hwmon.sysfs_root = tree.root();
    const Readings r = read_station(bus, 1, 3, config, fixed_wall_clock);
    EXPECT_EQ(r.status[0], 0);
    EXPECT_EQ(r.word[0], 22 * 256);  // 21.5 + the offset
    EXPECT_EQ(r.status[1], I2C_ERR_ADDRESS_NAK);
    EXPECT_EQ(r.status[2], 0);
    EXPECT_EQ(r.word[2], -1296);  // -5.062 degrees, to the nearest 1/256
    EXPECT_NE(r.taken_unix_s, 0);
}

}  // namespace
}  // namespace kelvara
