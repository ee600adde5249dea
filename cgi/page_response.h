#pragma once
// kvpage's response, whichever format the request chose: the Content-type
// line and a blank line, then the plain-text line, the page template filled
// in (the built-in page when it can't be opened), the metrics text, or the
// JSON document.

#include <chrono>
#include <iosfwd>

#include "cgi/page_settings.h"
#include "common/readings.h"
#include "formats/sensor_names.h"

namespace kelvara {

// The two halves of the page written when the template can't be opened.
extern const char FALLBACK_PAGE_HEAD[];
extern const char FALLBACK_PAGE_TAIL[];

// The header of a response in format: its Content-type line and the blank
// line after it.
const char* content_type_header(PageFormat format);

// The built-in page: head, readings, tail, each followed by a line feed.
void write_builtin_page(std::ostream& out, const char* readings);

// The whole response for settings.format: header, then
//   plain:   the readings line and a line feed;
//   html:    the template at template_path filled in, or the built-in page;
//   metrics: the metrics text, with sweep_duration as the time the sweep took;
//   json:    the JSON document and a line feed.
// names (null without a station file) goes to the metrics and the JSON.
void write_response(std::ostream& out, const PageSettings& settings, const Readings& readings,
                    std::chrono::duration<double> sweep_duration, const char* template_path,
                    const SensorNames* names = nullptr);

}  // namespace kelvara
