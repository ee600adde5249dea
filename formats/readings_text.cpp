/*
 * Turns a sweep's Readings into text. format_readings joins one space-ended entry per sensor into
 * a single line, while sensor_lines writes one line per sensor and takes each temperature from
 * degrees_text. In both, a sensor's nonzero status shows its code in place of the temperature.
 */
#include "formats/readings_text.h"

#include <cstdio>

#include "common/temperature.h"

namespace kelvara {

std::string format_readings(const Readings& readings, bool html, bool fahrenheit)
{
    std::string text;
    for (int n : readings.sensors()) {
        // Room for any word in either unit, and for any code.
        char entry[32];
        const int status = readings.status[Readings::slot(n)];
        // A nonzero status shows only the code, and the word of a failed sensor is never read.
        if (status != 0) {
            std::snprintf(entry, sizeof entry, "Er%3d ", status);
        }
        else {
            const std::int16_t word = readings.word[Readings::slot(n)];
            double degrees = fahrenheit ? fahrenheit_from_word(word) : celsius_from_word(word);
            // In HTML, %c writes the single byte 0xB0 before the unit letter; otherwise a space
            // stands there.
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

std::string sensor_lines(const Readings& readings, bool fahrenheit)
{
    std::string lines;
    for (int n : readings.sensors()) {
        const int status = readings.status[Readings::slot(n)];
        lines += "Sensor n." + std::to_string(n) + ": ";
        lines += status != 0 ? "Error " + std::to_string(status)
                             : degrees_text(readings.word[Readings::slot(n)], fahrenheit);
        lines += '\n';
    }
    return lines;
}

}  // namespace kelvara
