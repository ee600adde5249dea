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
// whatever it holds (an empty one too). An IPv6 address is written in
// brackets, "[::1]" or "[::1]:7323", the host then what is inside them; text
// without brackets that holds "::" or seven colons is an IPv6 address alone
// ("::1", "fe80::1", "2001:db8:0:0:0:0:0:1").
// Nothing when a colon has no host before it or no port after it, or a
// bracket has no partner or the brackets hold nothing.
constexpr std::optional<HostAndPort> split_host_port(std::string_view text)
{
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || close == 1)
            return std::nullopt;
        const std::string_view host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (rest.empty())
            return HostAndPort{host, std::nullopt};
        int port = 0;
        if (rest.front() != ':' || !parse_port_digits(rest.substr(1), port))
            return std::nullopt;
        return HostAndPort{host, port};
    }
    if (text.find(']') != std::string_view::npos)
        return std::nullopt;
    std::size_t colons = 0;
    for (const char c : text)
        colons += c == ':' ? 1 : 0;
    if (text.find("::") != std::string_view::npos || colons == 7)
        return HostAndPort{text, std::nullopt};
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return HostAndPort{text, std::nullopt};
    int port = 0;
    if (colon == 0 || !parse_port_digits(text.substr(colon + 1), port))
        return std::nullopt;
    return HostAndPort{text.substr(0, colon), port};
}

}  // namespace kelvara
