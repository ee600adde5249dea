#pragma once
// Whether a sweep's port opened, for the programs that speak of their port
// without reading the bus themselves.

namespace kelvara {

// The errno when the port did not open; 0 for a device name the bus could
// not use at all.
struct PortOpening {
    bool opened = true;
    int open_errno = 0;
};

}  // namespace kelvara
