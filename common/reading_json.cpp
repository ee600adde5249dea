#include "common/reading_json.h"

#include <cstdio>
#include <cstdlib>

#include "common/status_text.h"

namespace kelvara {

double shown_fahrenheit(std::int16_t word)
{
    // Through the same conversion as the text lines, so that a document and
    // a line never disagree in the last digit (printf rounds ties to even).
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", word * 0.00703125 + 32.0);
    return std::strtod(text, nullptr);
}

void add_reading(nlohmann::ordered_json& entry, int status, std::int16_t word)
{
    entry["status"] = status;
    if (status != 0) {
        entry["error"] = status_text(status);
        return;
    }
    entry["celsius"] = word / 256.0;
    entry["fahrenheit"] = shown_fahrenheit(word);
}

}  // namespace kelvara
