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

// The DS1631 and DS1721 take the same commands but for their own Start Convert T.
inline constexpr std::uint8_t START_CONVERT_DS1631 = 0x51;

// The configuration register. DONE is set once a conversion has finished;
// NVB while the EEPROM is being written; R1:R0 (DS1631/DS1721 only) the
// resolution, 9 to 12 bits; 1SHOT one conversion per Start Convert T.
inline constexpr std::uint8_t CONFIG_DONE = 0x80;
inline constexpr std::uint8_t CONFIG_NVB = 0x10;
inline constexpr std::uint8_t CONFIG_RESOLUTION = 0x0C;
inline constexpr std::uint8_t CONFIG_1SHOT = 0x01;
// The thermostat: THF latched once the temperature reached TH, TLF once it
// fell to TL (both cleared by writing 0); POL set: TOUT is active high.
inline constexpr std::uint8_t CONFIG_THF = 0x40;
inline constexpr std::uint8_t CONFIG_TLF = 0x20;
inline constexpr std::uint8_t CONFIG_POL = 0x02;

// The chip's temperatures at which its EEPROM may be written, in its own
// word (1/256 degree): 0 to 70 degrees C.
inline constexpr std::int16_t EEPROM_WRITE_MIN_WORD = 0;
inline constexpr std::int16_t EEPROM_WRITE_MAX_WORD = 70 * 256;

constexpr bool eeprom_writable_at(std::int16_t word)
{
    return word >= EEPROM_WRITE_MIN_WORD && word <= EEPROM_WRITE_MAX_WORD;
}

// The EEPROM write time after a write of the configuration, TH or TL.
inline constexpr int EEPROM_WRITE_MS = 10;

// The chips of the family: same addresses and commands, DS1621 fixed at 9 bits.
enum class ChipKind : std::uint8_t { ds1621, ds1631, ds1721 };

inline constexpr int MIN_RESOLUTION = 9;
inline constexpr int MAX_RESOLUTION = 12;

constexpr std::uint8_t start_convert_command(ChipKind kind)
{
    return kind == ChipKind::ds1621 ? START_CONVERT : START_CONVERT_DS1631;
}

// R1:R0 for bits (9 to 12) in place in the configuration register.
constexpr std::uint8_t resolution_config(int bits)
{
    return static_cast<std::uint8_t>(((bits - MIN_RESOLUTION) & 3) << 2);
}

// The bits R1:R0 in config stand for.
constexpr int resolution_of(std::uint8_t config)
{
    return MIN_RESOLUTION + ((config & CONFIG_RESOLUTION) >> 2);
}

// The longest a conversion takes, in microseconds: a DS1621 up to a second,
// the DS1631/DS1721 750 ms at 12 bits and half that for each bit less.
constexpr long conversion_us(ChipKind kind, int bits)
{
    if (kind == ChipKind::ds1621)
        return 1000000;
    return 750000L >> (MAX_RESOLUTION - bits);
}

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

// Degrees Celsius to a TH or TL word at bits of resolution (9 to 12): the
// nearest step the chip holds (half a degree at 9 bits), within -55 to 125.
inline std::int16_t threshold_word(double celsius, int bits)
{
    const double clamped = std::fmin(125.0, std::fmax(-55.0, celsius));
    const int shift = 16 - bits;
    const long steps = std::lround(std::ldexp(clamped, 8 - shift));
    return static_cast<std::int16_t>(steps * (1L << shift));
}

// The bits of a TH or TL word's second byte the chip keeps at bits of resolution.
constexpr std::uint8_t threshold_lsb_mask(int bits)
{
    return static_cast<std::uint8_t>((0xFF00 >> (bits - 8)) & 0xFF);
}

}  // namespace kelvara::ds1621

namespace kelvara {
using ds1621::ChipKind;
}  // namespace kelvara
