#pragma once
// The platform under SerialLinePort: opening a serial device and driving its
// modem-control lines. A device name picks a driver by prefix, so a simulated
// port ("sim:...") stands behind the same calls as a real tty.

#include <cstddef>

#include "common/com_port.h"

namespace kelvara {

// What a read of CTS found.
enum class CtsLevel { off, on, failed };

// One kind of device. Every call but open takes the id that open returned.
// Line calls answer true on success and false on failure.
class LineDriver {
public:
    virtual ~LineDriver() = default;

    // Opens the device for exclusive use, with its buffers flushed; returns
    // an id >= 0 or -errno.
    virtual int open(const char* device) = 0;
    // Puts back what open saved and releases the device.
    virtual void close(int id) = 0;

    virtual bool set_dtr(int id, bool on) = 0;
    virtual bool set_rts(int id, bool on) = 0;
    virtual bool set_break(int id, bool on) = 0;
    virtual CtsLevel read_cts(int id) = 0;
};

// The device a bus opens, as the program resolved it at start: its name
// (which the caller keeps alive) and the driver that opens it. Without a
// driver the name picks one (line_driver_for); a test passes its own, such as
// a recording driver in front of a simulated port. A null name, or one longer
// than COM_DEVICE_NAME_MAX, is a device the bus cannot use: opening it fails
// without an errno.
struct LineDevice {
    const char* name = nullptr;
    LineDriver* driver = nullptr;
};

// The driver a device name selects: the simulated ports for "sim:", else a
// real tty. The one place where a name chooses its driver.
LineDriver& line_driver_for(const char* device);

// An open device: the driver that owns it and the driver's id for it.
struct LineHandle {
    LineDriver* driver = nullptr;
    int id = -1;

    bool valid() const { return driver != nullptr; }
};

inline constexpr LineHandle INVALID_LINE_HANDLE{};

// Whether the bus can use device's name at all (set, and at most
// COM_DEVICE_NAME_MAX bytes).
bool usable_line_device(const LineDevice& device);

// Opens a device through its driver. On failure the handle is invalid and
// *error (when given) holds the errno behind it, 0 for a name that cannot be
// used. Allocates nothing.
LineHandle open_line_device(const LineDevice& device, int* error = nullptr);
void close_line_device(LineHandle& handle);

}  // namespace kelvara
