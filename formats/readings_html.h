#pragma once
// The readings as a page shows them to people: each sensor's card with its
// name and its temperature, or its failure in words, and the time the
// readings were taken. Everything written is ASCII, so the bytes display the
// same whatever charset the page declares.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/readings.h"
#include "formats/sensor_names.h"

namespace kelvara {

// text (UTF-8) as HTML text or attribute value, escaped exactly once:
// & < > " ' as entities, tab, line feed and carriage return and every
// non-ASCII character as numeric character references, other control
// characters and bytes that are not UTF-8 as U+FFFD.
std::string html_text(std::string_view text);

// One line per sensor of the range that names does not leave out:
//   <div class="sensor"><span class="name">NAME</span> <span class="value">21.5&nbsp;&#176;C</span></div>
// or, for a failed sensor,
//   <div class="sensor failed"><span class="name">NAME</span> <span class="failure">WORDS</span>
//   <span class="code">Er-13</span></div>
// (on one line). A good reading outside the sensor's band (names.band) is
// an amber card that says which bound it crossed, in the page's unit:
//   <div class="sensor out-of-band" style="..."><span class="name">NAME</span>
//   <span class="value">31.5&nbsp;&#176;C</span> <span class="band" style="...">above 30.0&nbsp;&#176;C</span></div>
// (on one line); every other card is as above. A value never holds a
// breaking space. With extras, slot n - 1's text goes at the end of sensor
// n's card, before its "</div>".
std::string sensor_cards_html(const Readings& readings, const SensorNames& names, bool fahrenheit,
                              const std::array<std::string, SENSOR_COUNT>* extras = nullptr);

// The time taken_unix_s at utc_offset_s east of UTC, the zone the reader is in:
//   <time datetime="2026-12-13T09:30:05+01:00">2026-12-13 09:30:05</time>
// "<time>unknown</time>" for 0, and for a time or an offset no clock gives
// (within 26 hours of 1970 or of year 10000, or more than 26 hours off UTC).
std::string read_time_html(std::int64_t taken_unix_s, long utc_offset_s);

// The zone utc_offset_s east of UTC names: "UTC" for 0, else "UTC+01:00",
// "UTC-05:30" and so on.
std::string zone_name(long utc_offset_s);

// The shipped page's footer sentence: when something was read (a sensor
// shown with status 0),
//   Read at <time datetime="2026-12-13T09:30:05+01:00">2026-12-13 09:30:05</time> (UTC+01:00).
// else, when every sensor shown failed (kvserver did not answer, the port
// could not be used, no chip answered), no time, as none was read:
//   No sensor could be read.
std::string read_note_html(std::int64_t taken_unix_s, long utc_offset_s, bool anything_read);

}  // namespace kelvara
