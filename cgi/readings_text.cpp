/*
 * Builds the readings text, one fixed-format entry per sensor from first to last.
 */
#include "cgi/readings_text.h"

#include <cstdio>

#include "common/temperature.h"

namespace kelvara {

std::string format_readings(const Readings& sweep, bool html, bool fahrenheit)
{
    std::string text;
    for (int n = sweep.first; n <= sweep.last; ++n) {
        // Room for any word in either unit, and for any code.
        char entry[32];
        // status and word are indexed by sensor number minus one; a nonzero status prints its code
        // instead of a temperature.
        const int status = sweep.status[n - 1];
        if (status != 0) {
            // Status 7 gives "Er  7 ".
            std::snprintf(entry, sizeof entry, "Er%3d ", status);
        } else {
            const std::int16_t word = sweep.word[n - 1];
            double degrees = fahrenheit ? fahrenheit_from_word(word) : celsius_from_word(word);
            // 21.5 degrees Celsius in HTML gives "21.5", the byte 0xB0, then "C ".
            std::snprintf(entry, sizeof entry, "%4.1f%c%c ", degrees, html ? 0xB0 : ' ',
                          fahrenheit ? 'F' : 'C');
        }
        text += entry;
    }
    return text;
}

}  // namespace kelvara
