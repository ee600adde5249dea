#pragma once
// kvpage's response, whichever format the request chose: the Content-type
// line and a blank line, then the plain-text line, the page template filled
// in (the built-in page when it can't be opened), the metrics text, or the
// JSON document.

#include <array>
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "cgi/page_settings.h"
#include "common/readings.h"
#include "formats/metrics_text.h"
#include "formats/sensor_names.h"

namespace kelvara {

// The page's heading when the station's file gives no name.
inline constexpr char DEFAULT_PAGE_HEADING[] = "Kelvara thermometers";

// What the page shows beside the readings.
struct PageLabels {
    std::string station_name;  // empty when the file gives none
    SensorNames names;         // every sensor's name; left_out ones get no card
    long utc_offset_s = 0;     // the zone the time of the readings is shown in
    // What goes at the end of each sensor's card (its recorded history);
    // empty: the card as it is without history.
    std::array<std::string, SENSOR_COUNT> card_history;
};

// Labels without a station file: no station name, sensor N named "Sensor N",
// every sensor with a card, the time in UTC.
PageLabels default_page_labels();

// Labels from the station's file: its name, each sensor's display name, and
// where the file lists its sensors, cards for those only (all of the range
// when it lists none of them, so a page is never empty).
PageLabels page_labels(const PageSettings& settings, const StationConfig& config, long utc_offset_s);

// How far east of UTC this process's local time zone (TZ, else the system's)
// is at unix_s, in seconds.
long local_utc_offset(std::int64_t unix_s);

// The two halves of the page written when the template can't be opened.
extern const char FALLBACK_PAGE_HEAD[];
extern const char FALLBACK_PAGE_TAIL[];

// The header of a response in format: its Content-type line and the blank
// line after it.
const char* content_type_header(PageFormat format);

// The line of readings, as format_readings writes it, of the sensors of the
// range that names (null: none) does not leave out.
std::string readings_line(const Readings& readings, bool html, bool fahrenheit, const SensorNames* names);

// Whether a sensor of the range that names does not leave out was read
// (status 0).
bool anything_read(const Readings& readings, const SensorNames& names);

// The built-in page: head, readings, tail, each followed by a line feed.
void write_builtin_page(std::ostream& out, const char* readings);

// The whole response for settings.format: header, then
//   plain:   the readings line (readings_line, with names) and a line feed;
//   html:    the template at template_path filled in (that readings line,
//            the reload time, and from labels the station's name, the
//            sensors' cards, the time of the readings and the footer's
//            sentence), or the built-in page;
//   metrics: the metrics text, with sweep_duration as the time the sweep took;
//   json:    the JSON document and a line feed.
// names (null without a station file) goes to the readings line, the
// metrics and the JSON; labels (null: default_page_labels()) to the page;
// station (null: none) to the metrics and, its server answer, to the JSON.
void write_response(std::ostream& out, const PageSettings& settings, const Readings& readings,
                    std::chrono::duration<double> sweep_duration, const char* template_path,
                    const SensorNames* names = nullptr, const PageLabels* labels = nullptr,
                    const StationMetrics* station = nullptr);

}  // namespace kelvara
