#include "server/port_open_report.h"

#include <cstring>

#include "sensorbus/line_access.h"

namespace kelvara {

bool PortOpenReport::observe(const PortOpening& opening, int com_port, std::FILE* out)
{
    if (opening.opened) {
        failing_ = false;
        return false;
    }
    if (failing_ && errno_ == opening.open_errno)
        return false;
    failing_ = true;
    errno_ = opening.open_errno;

    char device[COM_DEVICE_NAME_MAX + 1];
    if (!com_device_name(com_port, device, sizeof device))
        std::snprintf(device, sizeof device, "%s", "(no usable device name)");
    // No errno: the number or the name could not be used at all.
    const char* reason = errno_ != 0 ? std::strerror(errno_) : "the device name cannot be used";
    std::fprintf(out, "server: COM%d on %s cannot be opened: %s\n", com_port, device, reason);
    std::fflush(out);
    return true;
}

}  // namespace kelvara
