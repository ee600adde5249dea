#include "formats/readings_text.h"

#include <cstdio>

#include "common/temperature.h"

namespace kelvara {

std::string format_readings(const Readings& readings, bool html, bool fahrenheit)
{
    std::string text;
    for (int n = readings.first; n <= readings.last; ++n) {
        // Room for any word in either unit, and for any code.
        char entry[32];
        const int status = readings.status[n - 1];
        if (status != 0) {
            std::snprintf(entry, sizeof entry, "Er%3d ", status);
        }
        else {
            const std::int16_t word = readings.word[n - 1];
            double degrees = fahrenheit ? fahrenheit_from_word(word) : celsius_from_word(word);
            std::snprintf(entry, sizeof entry, "%4.1f%c%c ", degrees, html ? 0xB0 : ' ', fahrenheit ? 'F' : 'C');
        }
        text += entry;
    }
    return text;
}

std::string degrees_text(std::int16_t word, bool fahrenheit)
{
    const double degrees = fahrenheit ? fahrenheit_from_word(word) : celsius_from_word(word);
    char text[32];
    std::snprintf(text, sizeof text, "%4.1f %c", degrees, fahrenheit ? 'F' : 'C');
    return text;
}

}  // namespace kelvara
