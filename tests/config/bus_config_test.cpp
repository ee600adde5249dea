// The bus settings of a program that reads it: command line, then
// environment, then the configuration file, then the program's default.

#include "config/bus_config.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "sensorbus/line_access.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

// Parses `text` as a settings file named "k.toml" for host "host". A parse failure is recorded as
// a test failure, but the function still returns whatever the parser left in config, so the
// caller's case goes on.
StationConfig config_of(const std::string& text)
{
    StationConfig config;
    std::string error;
    EXPECT_TRUE(parse_station_config(text, "k.toml", "host", config, error)) << error;
    return config;
}

TEST(BusConfig, ComPortFromCommandLineThenFileThenDefault)
{
    const StationConfig with_com = config_of("[bus]\ncom = 2\n");
    const StationConfig without = config_of("");
    // Precedence: an explicit port (4) beats the file's com (2); without one the file's value is
    // used; with neither the default is COM3.
    EXPECT_EQ(choose_com_port(4, with_com), 4);
    EXPECT_EQ(choose_com_port(std::nullopt, with_com), 2);
    EXPECT_EQ(choose_com_port(std::nullopt, without), 3);
    EXPECT_EQ(choose_com_port(1, without), 1);
}

TEST(BusConfig, ConversionWaitFromEnvironmentThenFileThenOff)
{
    struct Case {
        const char* variable;  // KELVARA_AWAIT_CONVERSION's entry, or null
        const char* file;
        bool expected;
    } cases[] = {
        {nullptr, "", false},
        {nullptr, "[bus]\nawait_conversion = true\n", true},
        {nullptr, "[bus]\nawait_conversion = false\n", false},
        {"KELVARA_AWAIT_CONVERSION=1", "", true},
        {"KELVARA_AWAIT_CONVERSION=1", "[bus]\nawait_conversion = false\n", true},
        {"KELVARA_AWAIT_CONVERSION=0", "[bus]\nawait_conversion = true\n", false},
        {"KELVARA_AWAIT_CONVERSION=", "[bus]\nawait_conversion = true\n", false},
    };
    for (const Case& c : cases) {
        // choose_sweep_options scans a null-terminated environment array. A null variable ends the
        // array right after PATH, which leaves the setting unset. An empty value counts as off and
        // still overrides the file's true.
        const char* environment[] = {"PATH=/bin", c.variable, nullptr};
        EXPECT_EQ(choose_sweep_options(environment, config_of(c.file)).await_conversion, c.expected)
            << (c.variable != nullptr ? c.variable : "unset") << " with " << c.file;
    }
}

std::string device_of(int port)
{
    // com_device_name writes into the caller's buffer and returns false if it cannot, which fails
    // the test here.
    char device[256];
    EXPECT_TRUE(com_device_name(port, device, sizeof device));
    return device;
}

TEST(BusConfig, DeviceFromEnvironmentThenFileThenDefault)
{
    // Both variables are unset for the test's span, so only the file and the defaults decide the
    // device names below.
    test::ScopedEnv com2("KELVARA_COM2", std::nullopt);
    test::ScopedEnv com3("KELVARA_COM3", std::nullopt);

    // apply_configured_device keeps the file's device as state that later com_device_name calls
    // read. Each call replaces the earlier one, as the COM2 check after the second file shows.
    apply_configured_device(config_of("[bus]\ncom = 2\ndevice = \"/dev/ttyUSB7\"\n"));
    EXPECT_EQ(device_of(2), "/dev/ttyUSB7");
    EXPECT_EQ(com_device_source(2), DeviceNameSource::configuration);
    EXPECT_EQ(device_of(3), "/dev/ttyS2");  // the file's device belongs to its own port
    {
        // Inside this scope the environment beats the file; once the scope ends, COM2 is unset
        // again.
        test::ScopedEnv from_environment("KELVARA_COM2", "sim:20");
        EXPECT_EQ(device_of(2), "sim:20");
        EXPECT_EQ(com_device_source(2), DeviceNameSource::environment);
    }

    // Without com the device is COM3's, the default port.
    apply_configured_device(config_of("[bus]\ndevice = \"/dev/ttyACM0\"\n"));
    EXPECT_EQ(device_of(3), "/dev/ttyACM0");
    EXPECT_EQ(device_of(2), "/dev/ttyS1");  // the earlier file's device is gone

    // An empty file removes the stored device, so the default name returns.
    apply_configured_device(config_of(""));
    EXPECT_EQ(device_of(3), "/dev/ttyS2");
    EXPECT_EQ(com_device_source(3), DeviceNameSource::default_name);
}

TEST(BusConfig, CalibrationTouchesOnlyListedSensorsThatRead)
{
    const StationConfig config =
        config_of("[[sensor]]\nnumber = 1\noffset = 1.5\n[[sensor]]\nnumber = 2\noffset = -2\n"
                  "[[sensor]]\nnumber = 4\noffset = 19.9\n[[sensor]]\nnumber = 8\noffset = 3\n");
    // Words are in 1/256 °C: 0x1500 is 21.0 and 0x7D00 is 125.0. The sweep covers sensors 1 to 4,
    // at indices 0 to 3.
    Readings sweep = Readings::of_range(1, 4);
    sweep.word = {0x1500, 0x1500, 0x1500, 0x7D00, 0, 0, 0, 0x1000};
    sweep.status = {0, -13, 0, 0, 0, 0, 0, 0};
    calibrate(sweep, config);
    // The 1.5 offset is 1.5 × 256 = 384.
    EXPECT_EQ(sweep.word[0], 0x1500 + 384);  // 21.0 + 1.5
    EXPECT_EQ(sweep.word[1], 0x1500);        // failed read: no offset
    EXPECT_EQ(sweep.word[2], 0x1500);        // not listed
    // 32000 + 19.9 × 256 ≈ 37094, past the int16 limit, so the result stops at 32767.
    EXPECT_EQ(sweep.word[3], 32767);         // 125 + 19.9: clamped
    // Sensor 8 has an offset of 3 in the file, but its index lies outside the sweep's range, so it
    // is not changed.
    EXPECT_EQ(sweep.word[7], 0x1000);        // outside the sweep's range
}

}  // namespace
}  // namespace kelvara
