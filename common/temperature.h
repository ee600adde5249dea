#pragma once
// The DS1621's temperature word (1/256 degree Celsius, as the chip sends it
// and the reply carries it) in degrees, for every program that shows one.

#include <cstdint>

namespace kelvara {

constexpr double celsius_from_word(std::int16_t word)
{
    return word / 256.0;
}

constexpr double fahrenheit_from_word(std::int16_t word)
{
    return word * 0.00703125 + 32.0;
}

}  // namespace kelvara
