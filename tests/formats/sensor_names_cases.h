#pragma once
// Names a user may write in the station's file, with the bytes the JSON
// document, the metrics text and the page must carry for each: escaped as the
// format requires, exactly once, and nothing else changed.

#include <string>
#include <vector>

#include "formats/sensor_names.h"

namespace kelvara::test {

struct NameCase {
    const char* what;
    std::string name;
    std::string json;     // inside the JSON string's quotes
    std::string metrics;  // inside the label value's quotes
    std::string html;     // as the page's text
};

inline const std::vector<NameCase>& name_cases()
{
    static const std::vector<NameCase> cases = {
        {"plain", "Rack inlet", "Rack inlet", "Rack inlet", "Rack inlet"},
        {"double quotes", "the \"cold\" aisle", "the \\\"cold\\\" aisle", "the \\\"cold\\\" aisle",
         "the &quot;cold&quot; aisle"},
        {"backslash", "C:\\rack\\", "C:\\\\rack\\\\", "C:\\\\rack\\\\", "C:\\rack\\"},
        {"line feed", "upper\nlower", "upper\\nlower", "upper\\nlower", "upper&#10;lower"},
        // Neither machine format gives these a meaning: they pass untouched there.
        {"markup", "<b>R&D</b> &amp;", "<b>R&D</b> &amp;", "<b>R&D</b> &amp;", "&lt;b&gt;R&amp;D&lt;/b&gt; &amp;amp;"},
        {"non-ASCII",
         "K\xC3\xBC"
         "che \xE2\x84\x83",
         "K\xC3\xBC"
         "che \xE2\x84\x83",
         "K\xC3\xBC"
         "che \xE2\x84\x83",
         // The page declares ISO-8859-1: references keep every letter right.
         "K&#252;che &#8451;"},
        {"all at once", "\\\"\n<&\xC3\xA9", "\\\\\\\"\\n<&\xC3\xA9", "\\\\\\\"\\n<&\xC3\xA9",
         "\\&quot;&#10;&lt;&amp;&#233;"},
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
