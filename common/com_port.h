#pragma once
// The COM port numbers the programs accept, and the one they use when none is given.

namespace kelvara {

inline constexpr int FIRST_COM_PORT = 1;
inline constexpr int LAST_COM_PORT = 4;
inline constexpr int DEFAULT_COM_PORT = 3;

// Whether n names a COM port the programs accept.
constexpr bool is_com_port(int n)
{
    return n >= FIRST_COM_PORT && n <= LAST_COM_PORT;
}

}  // namespace kelvara
