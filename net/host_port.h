#pragma once
// The one reading of "HOST" and "HOST:PORT", wherever a user names a
// kvserver: the [mqtt] kvserver setting, kvmqtt's address for it, and kvpage's
// THERM_SERVER. What each place then asks of the host is its own.

#include <cstddef>
#include <optional>
#include <string_view>

#include "net/port_number.h"

namespace kelvara {

struct HostAndPort {
    std::string_view host;    // the text before the last colon, or all of it
    std::optional<int> port;  // the port after that colon; none without one
};

// Splits text at its last colon into the host before it, not empty, and the
// port after it by parse_port_digits. Text without a colon is a host alone,
// whatever it holds (an empty one too). Nothing when a colon has no host
// before it or no port after it.
constexpr std::optional<HostAndPort> split_host_port(std::string_view text)
{
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return HostAndPort{text, std::nullopt};
    int port = 0;
    if (colon == 0 || !parse_port_digits(text.substr(colon + 1), port))
        return std::nullopt;
    return HostAndPort{text.substr(0, colon), port};
}

}  // namespace kelvara
