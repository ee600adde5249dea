#pragma once
// The COM port numbers the programs accept, and the one they use when none is given.

#include <cstddef>

namespace kelvara {

inline constexpr int FIRST_COM_PORT = 1;
inline constexpr int LAST_COM_PORT = 4;
inline constexpr int DEFAULT_COM_PORT = 3;

// The longest device name a port takes: the bus keeps names in fixed-size
// buffers, so that opening a port never allocates.
inline constexpr std::size_t COM_DEVICE_NAME_MAX = 255;

// Whether n names a COM port the programs accept.
constexpr bool is_com_port(int n)
{
    return n >= FIRST_COM_PORT && n <= LAST_COM_PORT;
}

}  // namespace kelvara
