#pragma once
// The DS1621 as its data sheet gives it: the bus addresses, the command
// bytes, the DONE bit, and the temperature word's two bytes. The chip driver
// speaks it and the simulated chip answers it, so both take it from here.

#include <cmath>
#include <cstdint>

namespace kelvara::ds1621 {

inline constexpr int BASE_ADDRESS = 0x90;

// Command bytes: the first byte of every write.
inline constexpr std::uint8_t START_CONVERT = 0xEE;
inline constexpr std::uint8_t STOP_CONVERT = 0x22;
inline constexpr std::uint8_t ACCESS_CONFIG = 0xAC;
inline constexpr std::uint8_t ACCESS_TH = 0xA1;
inline constexpr std::uint8_t ACCESS_TL = 0xA2;
inline constexpr std::uint8_t READ_TEMPERATURE = 0xAA;
inline constexpr std::uint8_t READ_COUNTER = 0xA8;
inline constexpr std::uint8_t READ_SLOPE = 0xA9;

// DONE in the configuration register: set once a conversion has finished.
inline constexpr std::uint8_t CONFIG_DONE = 0x80;

// The 8-bit write address of sensor n (1 to 8).
constexpr int address(int n)
{
    return BASE_ADDRESS + 2 * (n - 1);
}

// The temperature word from the two bytes the chip sends, MSB first.
constexpr std::int16_t word_from_bytes(std::uint8_t msb, std::uint8_t lsb)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((msb << 8) | lsb));
}

// Degrees Celsius to the word the chip reports: half-degree steps, within its
// range of -55 to 125 degrees.
inline std::int16_t word_from_celsius(double celsius)
{
    const double clamped = std::fmin(125.0, std::fmax(-55.0, celsius));
    const long half_degrees = std::lround(clamped * 2.0);
    return static_cast<std::int16_t>(half_degrees * 128);
}

}  // namespace kelvara::ds1621
