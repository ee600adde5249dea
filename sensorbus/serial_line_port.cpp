/*
 * Drives a device's DTR, RTS and break outputs and reads its CTS input through the LineHandle that
 * open_line_device returns. Driver booleans and CtsLevel values are mapped to 0, SERIAL_CTS_ON or
 * SERIAL_ERR_PORT. The handle is the only state: each line call checks it first, and close resets
 * it to invalid.
 */
#include "sensorbus/serial_line_port.h"

#include "common/sweep_progress.h"

namespace kelvara {

SerialLinePort::SerialLinePort(const LineDevice& device)
{
    open(device);
}

SerialLinePort::~SerialLinePort()
{
    close();
}

int SerialLinePort::open(const LineDevice& device)
{
    // Cleared before the name check, so an unusable name leaves 0 behind; a port that was already
    // open stays open in that case, since close is never reached.
    open_errno = 0;
    if (!usable_line_device(device))
        return SERIAL_ERR_PORT;

    // Opening an open port would lose its handle, and with it the lock on the device.
    close();

    handle = open_line_device(device, &open_errno);
    return handle.valid() ? 0 : SERIAL_ERR_PORT;
}

void SerialLinePort::close()
{
    close_line_device(handle);
}

int SerialLinePort::set_dtr(int level)
{
    // Called before the handle check, so calls on a closed port still report bus progress.
    bus_progress();
    if (!handle.valid())
        return SERIAL_ERR_PORT;
    return handle.driver->set_dtr(handle.id, level != 0) ? 0 : SERIAL_ERR_PORT;
}

int SerialLinePort::set_rts(int level)
{
    bus_progress();
    if (!handle.valid())
        return SERIAL_ERR_PORT;
    return handle.driver->set_rts(handle.id, level != 0) ? 0 : SERIAL_ERR_PORT;
}

int SerialLinePort::set_dtr_rts(int level)
{
    bus_progress();
    if (!handle.valid())
        return SERIAL_ERR_PORT;
    // SCL before SDA, so that releasing the bus can never look like a start.
    handle.driver->set_rts(handle.id, level != 0);
    handle.driver->set_dtr(handle.id, level != 0);
    return 0;
}

int SerialLinePort::set_break(int on)
{
    bus_progress();
    if (!handle.valid())
        return SERIAL_ERR_PORT;
    handle.driver->set_break(handle.id, on != 0);
    return 0;
}

int SerialLinePort::read_cts()
{
    bus_progress();
    if (!handle.valid())
        return SERIAL_ERR_PORT;
    switch (handle.driver->read_cts(handle.id)) {
    case CtsLevel::on:
        return SERIAL_CTS_ON;
    case CtsLevel::off:
        return 0;
    case CtsLevel::failed:
        break;
    }
    // A failed status read ends here, as does any value outside the three levels.
    return SERIAL_ERR_PORT;
}

}  // namespace kelvara
