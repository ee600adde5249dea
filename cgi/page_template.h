#pragma once
// The page template: copied piece by piece, with what the page shows put in
// place of its tokens.

#include <iosfwd>
#include <string>

namespace kelvara {

inline constexpr char TEMPLATE_FILE[] = "skeleton.html";

// What each token of the template becomes, ready for the page as it is.
struct TemplateValues {
    std::string results;       // 'RESULTS': the readings on one line
    int reload = 0;            // 'RELOAD_TIME': the reload time in milliseconds
    std::string station_name;  // 'STATION_NAME': the station's name, escaped
    std::string sensor_cards;  // 'SENSOR_CARDS': one card per sensor
    std::string read_time;     // 'READ_TIME': when the readings were taken
    std::string read_note;     // 'READ_NOTE': that time and its zone, or that nothing was read
};

// Copies the template to out piece by piece (a line, or 1023 bytes of a longer
// one). Where a piece's first apostrophe starts one of the tokens above, that
// one token becomes its value.
void fill_template(std::istream& page_template, std::ostream& out, const TemplateValues& values);

}  // namespace kelvara
