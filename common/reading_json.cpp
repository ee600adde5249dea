#include "common/reading_json.h"

#include <cstdio>
#include <cstdlib>

#include "common/status_text.h"
#include "common/temperature.h"

namespace kelvara {

double shown_fahrenheit(std::int16_t word)
{
    // Through the same conversion as the text lines, so that a document and
    // a line never disagree in the last digit (printf rounds ties to even).
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", fahrenheit_from_word(word));
    return std::strtod(text, nullptr);
}

void add_reading(nlohmann::ordered_json& entry, int status, std::int16_t word)
{
    entry["status"] = status;
    if (status != 0) {
        entry["error"] = status_text(status);
        return;
    }
    entry["celsius"] = celsius_from_word(word);
    entry["fahrenheit"] = shown_fahrenheit(word);
}

}  // namespace kelvara
