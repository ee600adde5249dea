#pragma once
// The platform under SerialLinePort: opening a serial device by COM number and
// driving its modem-control lines. A device name picks a driver by prefix, so a
// simulated port ("sim:...") stands behind the same calls as a real tty.

#include <cstddef>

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

// An open device: the driver that owns it and the driver's id for it.
struct LineHandle {
    LineDriver* driver = nullptr;
    int id = -1;

    bool valid() const { return driver != nullptr; }
};

inline constexpr LineHandle INVALID_LINE_HANDLE{};

// Writes the device name of COM<port_number> into buffer: $KELVARA_COM<n> when
// set and not empty, else the device the station's configuration gives it,
// else /dev/ttyS<n-1>. Returns false when the port number is not 1 to 4 or the
// name does not fit.
bool com_device_name(int port_number, char* buffer, std::size_t size);

// Where com_device_name took its answer from.
enum class DeviceNameSource { environment, configuration, default_name };
DeviceNameSource com_device_source(int port_number);

// Gives COM<port_number> the device a configuration file names for it, below
// $KELVARA_COM<n>; null or empty forgets it. Returns false when the port
// number is not 1 to 4 or the name is longer than COM_DEVICE_NAME_MAX.
inline constexpr std::size_t COM_DEVICE_NAME_MAX = 255;
bool set_configured_com_device(int port_number, const char* device);

// Opens a device by name through the driver its prefix selects. On failure the
// handle is invalid and *error (when given) holds the errno behind it.
LineHandle open_line_device(const char* device, int* error = nullptr);
void close_line_device(LineHandle& handle);

// Makes devices whose names begin with prefix open through driver; these are
// looked up before the built-in ones. Returns false when the (small) table is full.
bool register_line_driver(const char* prefix, LineDriver* driver);
void unregister_line_driver(LineDriver* driver);

}  // namespace kelvara
