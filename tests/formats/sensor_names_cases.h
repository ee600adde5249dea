#pragma once
// Names a user may write in the station's file, with the bytes the JSON
// document and the metrics text must carry for each: escaped as the format
// requires, exactly once, and nothing else changed.

#include <string>
#include <vector>

#include "formats/sensor_names.h"

namespace kelvara::test {

struct NameCase {
    const char* what;
    std::string name;
    std::string json;     // inside the JSON string's quotes
    std::string metrics;  // inside the label value's quotes
};

inline const std::vector<NameCase>& name_cases()
{
    static const std::vector<NameCase> cases = {
        {"plain", "Rack inlet", "Rack inlet", "Rack inlet"},
        {"double quotes", "the \"cold\" aisle", "the \\\"cold\\\" aisle", "the \\\"cold\\\" aisle"},
        {"backslash", "C:\\rack\\", "C:\\\\rack\\\\", "C:\\\\rack\\\\"},
        {"line feed", "upper\nlower", "upper\\nlower", "upper\\nlower"},
        // Neither format gives these a meaning: they pass untouched.
        {"markup", "<b>R&D</b> &amp;", "<b>R&D</b> &amp;", "<b>R&D</b> &amp;"},
        {"non-ASCII",
         "K\xC3\xBC"
         "che \xE2\x84\x83",
         "K\xC3\xBC"
         "che \xE2\x84\x83",
         "K\xC3\xBC"
         "che \xE2\x84\x83"},
        {"all at once", "\\\"\n<&\xC3\xA9", "\\\\\\\"\\n<&\xC3\xA9", "\\\\\\\"\\n<&\xC3\xA9"},
    };
    return cases;
}

// Every sensor named "Sensor N" but sensor 1, which is named name.
inline SensorNames names_with_first(const std::string& name)
{
    SensorNames names;
    for (int n = 1; n <= SENSOR_COUNT; ++n)
        names.name[static_cast<std::size_t>(n - 1)] = "Sensor " + std::to_string(n);
    names.name[0] = name;
    return names;
}

}  // namespace kelvara::test
