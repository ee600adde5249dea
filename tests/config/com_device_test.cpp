// Which device a COM port is: the program's environment, then the settings
// file, then /dev/ttyS<n-1>, resolved once into a value.

#include "config/com_device.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/com_port.h"
#include "tests/support/config_of.h"

namespace kelvara {
namespace {

using test::config_of;

// The same port precedence as in the bus settings, checked through this header's choose_com_port.
TEST(ComDevice, ComPortFromCommandLineThenFileThenDefault)
{
    const StationConfig with_com = config_of("[bus]\ncom = 2\n");
    const StationConfig without = config_of("");
    EXPECT_EQ(choose_com_port(4, with_com), 4);
    EXPECT_EQ(choose_com_port(std::nullopt, with_com), 2);
    EXPECT_EQ(choose_com_port(std::nullopt, without), 3);
    EXPECT_EQ(choose_com_port(1, without), 1);
}

TEST(ComDevice, FromEnvironmentThenFileThenDefault)
{
    // A name of exactly COM_DEVICE_NAME_MAX characters is kept; one character more makes the
    // device unusable rather than cut.
    const std::string too_long(COM_DEVICE_NAME_MAX + 1, 'x');
    const std::string longest(COM_DEVICE_NAME_MAX, 'x');
    struct Case {
        int com;
        const char* variable;  // KELVARA_COM<n>'s value, or null
        const char* file;
        // Source is compared only for usable devices, since the tests do not check an unusable
        // device's source.
        std::string name;  // empty: unusable
        DeviceNameSource source;
    } cases[] = {
        {2, "/dev/ttyUSB0", "", "/dev/ttyUSB0", DeviceNameSource::environment},
        {2, "", "", "/dev/ttyS1", DeviceNameSource::default_name},
        {1, nullptr, "", "/dev/ttyS0", DeviceNameSource::default_name},
        {4, nullptr, "", "/dev/ttyS3", DeviceNameSource::default_name},
        {2, nullptr, "[bus]\ncom = 2\ndevice = \"/dev/ttyUSB7\"\n", "/dev/ttyUSB7", DeviceNameSource::configuration},
        {2, "sim:20", "[bus]\ncom = 2\ndevice = \"/dev/ttyUSB7\"\n", "sim:20", DeviceNameSource::environment},
        {2, "", "[bus]\ncom = 2\ndevice = \"/dev/ttyUSB7\"\n", "/dev/ttyUSB7", DeviceNameSource::configuration},
        // The file's device belongs to its own port; without com, to COM3.
        {3, nullptr, "[bus]\ncom = 2\ndevice = \"/dev/ttyUSB7\"\n", "/dev/ttyS2", DeviceNameSource::default_name},
        {3, nullptr, "[bus]\ndevice = \"/dev/ttyACM0\"\n", "/dev/ttyACM0", DeviceNameSource::configuration},
        {2, nullptr, "[bus]\ndevice = \"/dev/ttyACM0\"\n", "/dev/ttyS1", DeviceNameSource::default_name},
        // A name that does not fit is refused whole, never cut.
        {4, longest.c_str(), "", longest, DeviceNameSource::environment},
        {4, too_long.c_str(), "", "", DeviceNameSource::environment},
        {0, "sim:20", "", "", DeviceNameSource::default_name},
        {5, nullptr, "", "", DeviceNameSource::default_name},
    };
    for (const Case& c : cases) {
        // The variable's value is passed in directly rather than read from the environment, so the
        // cases need no ScopedEnv. An empty value falls through to the file or the default. Ports
        // 0 and 5 are outside 1 to 4 and unusable even with a variable set.
        const ComDevice device = resolve_com_device(c.com, c.variable, config_of(c.file));
        const std::string label =
            "COM" + std::to_string(c.com) + " " + (c.variable != nullptr ? c.variable : "unset") + " with " + c.file;
        EXPECT_EQ(device.com_port, c.com) << label;
        EXPECT_EQ(device.name, c.name) << label;
        EXPECT_EQ(device.usable(), !c.name.empty()) << label;
        if (device.usable()) {
            EXPECT_EQ(device.source, c.source) << label;
        }
    }
}

TEST(ComDevice, VariableNamesItsPort)
{
    // The variable name is built from the port number: KELVARA_COM followed by the digit.
    EXPECT_EQ(com_device_variable(1), "KELVARA_COM1");
    EXPECT_EQ(com_device_variable(4), "KELVARA_COM4");
}

}  // namespace
}  // namespace kelvara
