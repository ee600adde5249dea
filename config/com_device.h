#pragma once
// Which device a COM port is, resolved once at a program's start from what
// its environment and settings file say, and handed on as a value: the bus
// opens what it is given and reads neither.

#include <optional>
#include <string>

#include "config/station_config.h"

namespace kelvara {

// Where a COM port's device name came from.
enum class DeviceNameSource { environment, configuration, default_name };

struct ComDevice {
    int com_port = 0;
    // Empty when the bus cannot use it: a number outside 1 to 4, or a name
    // longer than COM_DEVICE_NAME_MAX (refused whole, never cut).
    std::string name;
    DeviceNameSource source = DeviceNameSource::default_name;

    bool usable() const { return !name.empty(); }
};

// The variable that names COM<com_port>'s device: "KELVARA_COM<n>".
std::string com_device_variable(int com_port);

// COM<com_port>'s device: environment_value (the value of KELVARA_COM<n> in
// the program's environment, null when not set) when it is not empty, else
// the file's device when the file places it on this port (its com, else
// DEFAULT_COM_PORT), else /dev/ttyS<n-1>.
ComDevice resolve_com_device(int com_port, const char* environment_value, const StationConfig& config);

// The COM port: the command line's (when given), else the file's, else
// DEFAULT_COM_PORT.
int choose_com_port(std::optional<int> command_line, const StationConfig& config);

}  // namespace kelvara
