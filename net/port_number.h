#pragma once
// The one rule for a port number, UDP or TCP, wherever a user gives one: 1 to
// 65535. Port 0 would let the kernel choose, and a larger number would be cut
// to 16 bits, so neither may pass. kvserver itself serves from 1024 up: the
// ports below are the system's.

#include <string_view>

namespace kelvara {

inline constexpr int FIRST_PORT_NUMBER = 1;
inline constexpr int LAST_PORT_NUMBER = 65535;
inline constexpr int FIRST_SERVICE_PORT = 1024;

// True for a port a datagram can be sent to or a client can connect to.
constexpr bool port_number_valid(long long port)
{
    return port >= FIRST_PORT_NUMBER && port <= LAST_PORT_NUMBER;
}

// True for a port kvserver may serve on.
constexpr bool kvserver_port_valid(long long port)
{
    return port >= FIRST_SERVICE_PORT && port <= LAST_PORT_NUMBER;
}

// Reads a port written as decimal digits alone (no sign, no space, at most
// five of them, as after the colon of HOST:PORT) into port. Returns false,
// leaving port as it was, for any other text or a number the rule refuses.
constexpr bool parse_port_digits(std::string_view text, int& port)
{
    if (text.empty() || text.size() > 5)
        return false;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (!port_number_valid(value))
        return false;
    port = value;
    return true;
}

}  // namespace kelvara
