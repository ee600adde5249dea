#pragma once
// The history on the page: a card's last 24 hours as a small line with its
// minimum and maximum and a link to the history view, and the history view
// itself, one chart per sensor over a day (raw readings), a week or a year
// (hourly summaries).

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "historyview/history_chart.h"
#include "historyview/history_query.h"

namespace kelvara {

struct HistorySensor {
    int number = 0;
    std::string name;  // as the page shows it, not yet escaped
};

struct HistoryView {
    std::string station_name;  // not yet escaped
    std::vector<HistorySensor> sensors;
    ChartSpan span = ChartSpan::day;
    bool fahrenheit = false;
    std::int64_t now_unix_s = 0;
    long utc_offset_s = 0;
    // What the page's own links carry besides view and span ("&unit=far"),
    // already escaped for an attribute.
    std::string link_query;
};

// The span a "span" parameter names: 1d, 7d or 1y; false for anything else.
bool chart_span_named(const char* text, ChartSpan& span);

// What goes at the end of sensor's card: its last 24 hours up to
// now_unix_s as a small line, that period's minimum and maximum, and a link
// to the history view. Empty when the sensor recorded nothing good then, so
// that the card stays as it was.
std::string card_history_html(HistoryReader& reader, int sensor, std::int64_t now_unix_s, bool fahrenheit,
                              const std::string& link_query);

// The history view, a whole HTML page: the span's links, and one chart per
// sensor, each with its minimum and maximum, or a sentence where nothing
// was recorded. reader null: the station records no history.
void write_history_page(std::ostream& out, HistoryReader* reader, const HistoryView& view);

}  // namespace kelvara
