#include "server/port_open_report.h"

#include <cstring>

namespace kelvara {

bool PortOpenReport::observe(const PortOpening& opening, const ComDevice& com, std::FILE* out)
{
    if (opening.opened) {
        failing_ = false;
        return false;
    }
    if (failing_ && errno_ == opening.open_errno)
        return false;
    failing_ = true;
    errno_ = opening.open_errno;

    const char* device = com.usable() ? com.name.c_str() : "(no usable device name)";
    // No errno: the number or the name could not be used at all.
    const char* reason = errno_ != 0 ? std::strerror(errno_) : "the device name cannot be used";
    std::fprintf(out, "server: COM%d on %s cannot be opened: %s\n", com.com_port, device, reason);
    std::fflush(out);
    return true;
}

}  // namespace kelvara
