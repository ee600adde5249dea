#include "cgi/page_settings.h"

#include <cstring>

#include "common/decimal.h"

namespace kelvara {

namespace {

struct FormatName {
    const char* name;
    PageFormat format;
};

constexpr FormatName FORMAT_NAMES[] = {
    {"html", PageFormat::html},
    {"metrics", PageFormat::metrics},
    {"json", PageFormat::json},
};

// Any other value, case included, asks for the plain line.
PageFormat page_format_named(const char* value)
{
    for (const FormatName& known : FORMAT_NAMES) {
        if (std::strcmp(value, known.name) == 0)
            return known.format;
    }
    return PageFormat::plain;
}

}  // namespace

PageSettings decide_settings(const char* therm_port, char* const* names, char* const* values, int count,
                             int default_com_port)
{
    PageSettings s;
    s.com_port = therm_port != nullptr ? read_decimal(therm_port) : 0;
    for (int i = 0; i < count; ++i) {
        const char* name = names[i];
        const char* value = values[i];
        if (value == nullptr)
            continue;
        if (std::strcmp(name, "format") == 0) {
            // The page as it always was, whatever else was asked for.
            if (s.format != PageFormat::html)
                s.format = page_format_named(value);
        }
        else if (std::strcmp(name, "unit") == 0) {
            if (std::strcmp(value, "far") == 0)
                s.fahrenheit = true;
        }
        else if (std::strcmp(name, "what") == 0) {
            scan_range(value, s.first, s.last);
            s.range_given = true;
            clamp_sensor_range(s.first, s.last);
        }
        else if (std::strcmp(name, "port") == 0) {
            if (s.com_port == 0)
                s.com_port = read_decimal(value);
        }
        else if (std::strcmp(name, "reload") == 0) {
            s.reload = read_decimal(value);
        }
    }
    if (s.reload < MIN_RELOAD_MS)
        s.reload = DEFAULT_RELOAD_MS;
    if (s.com_port == 0)
        s.com_port = default_com_port;
    return s;
}

}  // namespace kelvara
