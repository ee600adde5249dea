#pragma once
// kvserver's word about its serial port: one line when the port cannot be
// opened, and again only after it opened in between or the reason changed,
// never once per request.

#include <cstdio>

#include "common/port_opening.h"
#include "config/com_device.h"

namespace kelvara {

class PortOpenReport {
public:
    // Looks at how a sweep on com opened its port; writes "server: COM<n> on DEVICE cannot be
    // opened: REASON" to out when the port failed and did not fail the same way
    // at the sweep before. Returns whether it wrote. Allocates nothing.
    bool observe(const PortOpening& opening, const ComDevice& com, std::FILE* out);

private:
    bool failing_ = false;
    int errno_ = 0;
};

}  // namespace kelvara
