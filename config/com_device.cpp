/*
 * Turns a COM port number into the device the bus should open. The environment's name comes first,
 * then the settings file's device when that device belongs to this port, then the serial device
 * counted from zero. The port itself comes from the command line before the file.
 */
#include "config/com_device.h"

#include "common/com_port.h"

namespace kelvara {

std::string com_device_variable(int com_port)
{
    return "KELVARA_COM" + std::to_string(com_port);
}

ComDevice resolve_com_device(int com_port, const char* environment_value, const StationConfig& config)
{
    ComDevice device;
    device.com_port = com_port;
    if (!is_com_port(com_port))
        return device;
    if (environment_value != nullptr && *environment_value != '\0') {
        device.name = environment_value;
        device.source = DeviceNameSource::environment;
    }
    else if (config.bus.device && !config.bus.device->empty() &&
             config.bus.com_port.value_or(DEFAULT_COM_PORT) == com_port) {
        device.name = *config.bus.device;
        device.source = DeviceNameSource::configuration;
    }
    else {
        // COM1 maps to /dev/ttyS0, so COM3 gives /dev/ttyS2.
        device.name = "/dev/ttyS" + std::to_string(com_port - 1);
    }
    if (device.name.size() > COM_DEVICE_NAME_MAX)
        device.name.clear();
    return device;
}

int choose_com_port(std::optional<int> command_line, const StationConfig& config)
{
    if (command_line)
        return *command_line;
    return config.bus.com_port.value_or(DEFAULT_COM_PORT);
}

}  // namespace kelvara
