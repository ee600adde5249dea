#pragma once
// The temperature word (1/256 degree Celsius, as the DS1621 sends it and the
// reply carries it) and degrees, both ways, and a calibration offset applied
// to a word: every program converts through here.

#include <cmath>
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

// Degrees Celsius in the word's units, rounded to the nearest 1/256 degree;
// an int, not a word, because an offset is added to a word rather than being
// one. The chip's own half-degree steps are ds1621::word_from_celsius.
inline int word_units_from_celsius(double celsius)
{
    return static_cast<int>(std::lround(celsius * 256.0));
}

// Adds a sensor's offset to a temperature word, clamped to the word's range
// (-32768 to 32767, just under -128 and 128 degrees) rather than wrapped.
constexpr std::int16_t calibrated_word(std::int16_t word, int offset_word)
{
    const long sum = static_cast<long>(word) + offset_word;
    if (sum > INT16_MAX)
        return INT16_MAX;
    if (sum < INT16_MIN)
        return INT16_MIN;
    return static_cast<std::int16_t>(sum);
}

}  // namespace kelvara
