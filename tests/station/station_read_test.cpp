// The station read in one place: the bus a program resolved, swept, the
// file's offsets added and the readings dated.

#include "station/station_read.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "common/status_codes.h"
#include "tests/sensorbus/recording_lines.h"
#include "tests/support/no_pauses.h"
#include "tests/support/config_of.h"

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

}  // namespace
}  // namespace kelvara
