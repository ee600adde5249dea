#include "cgi/page_settings.h"

#include <cstring>

#include "common/decimal.h"

namespace kelvara {

PageSettings decide_settings(const char* therm_port, char* const* names, char* const* values,
                             int count)
{
    PageSettings s;
    s.com_port = therm_port != nullptr ? read_decimal(therm_port) : 0;
    for (int i = 0; i < count; ++i) {
        const char* name = names[i];
        const char* value = values[i];
        if (value == nullptr)
            continue;
        if (std::strcmp(name, "format") == 0) {
            if (std::strcmp(value, "html") == 0)
                s.html = true;
            else if (std::strcmp(value, "metrics") == 0)
                s.data = DataFormat::metrics;
            else if (std::strcmp(value, "json") == 0)
                s.data = DataFormat::json;
            else
                s.data = DataFormat::none;
        } else if (std::strcmp(name, "unit") == 0) {
            if (std::strcmp(value, "far") == 0)
                s.fahrenheit = true;
        } else if (std::strcmp(name, "what") == 0) {
            scan_range(value, s.first, s.last);
            clamp_sensor_range(s.first, s.last);
        } else if (std::strcmp(name, "port") == 0) {
            if (s.com_port == 0)
                s.com_port = read_decimal(value);
        } else if (std::strcmp(name, "reload") == 0) {
            s.reload = read_decimal(value);
        }
    }
    if (s.reload < MIN_RELOAD_MS)
        s.reload = DEFAULT_RELOAD_MS;
    if (s.com_port == 0)
        s.com_port = DEFAULT_COM_PORT;
    // The page as it always was, whatever else was asked for.
    if (s.html)
        s.data = DataFormat::none;
    return s;
}

}  // namespace kelvara
