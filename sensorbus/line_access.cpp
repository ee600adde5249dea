/*
 * Picks the driver for a device name by its prefix and checks that the name fits the drivers'
 * buffers. It also pairs the driver with the id its open returned, so later calls reach the same
 * driver.
 */
#include "sensorbus/line_access.h"

#include <cstring>

#include "sensorbus/sim_lines.h"
#include "sensorbus/termios_lines.h"

namespace kelvara {

LineDriver& line_driver_for(const char* device)
{
    if (std::strncmp(device, SIM_DEVICE_PREFIX, std::strlen(SIM_DEVICE_PREFIX)) == 0)
        return sim_line_driver();
    return termios_line_driver();
}

bool usable_line_device(const LineDevice& device)
{
    // A longer name would be cut by the drivers' fixed buffers: refused whole instead.
    return device.name != nullptr && ::strnlen(device.name, COM_DEVICE_NAME_MAX + 1) <= COM_DEVICE_NAME_MAX;
}

LineHandle open_line_device(const LineDevice& device, int* error)
{
    if (!usable_line_device(device)) {
        if (error != nullptr)
            *error = 0;
        return INVALID_LINE_HANDLE;
    }
    // A driver passed with the device is used as it is, so the name's prefix picks a driver only
    // when none was given.
    LineDriver* driver = device.driver != nullptr ? device.driver : &line_driver_for(device.name);
    int id = driver->open(device.name);
    // Drivers report failure as -errno; it is turned back into a positive errno for the caller.
    if (id < 0) {
        if (error != nullptr)
            *error = -id;
        return INVALID_LINE_HANDLE;
    }
    if (error != nullptr)
        *error = 0;
    return LineHandle{driver, id};
}

void close_line_device(LineHandle& handle)
{
    if (handle.valid())
        handle.driver->close(handle.id);
    // The handle is reset even when it was already invalid, so a second close finds no driver and
    // calls nothing.
    handle = INVALID_LINE_HANDLE;
}

}  // namespace kelvara
