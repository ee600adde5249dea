/*
 * Builds the history HTML: a card's last-24-hour sparkline with its minimum and maximum, linking
 * to the history view, and the whole history page with span links and one chart section per
 * sensor. One table maps each span to its query value, its wording and its length in seconds, so
 * the links, the parsing and the "nothing recorded" sentence agree. write_history_page writes the
 * head and style, the heading, the links, then each sensor in turn. A sensor's chart comes from
 * raw readings for a day and from hourly summaries for a week or a year.
 */
#include "historyview/history_page.h"

#include <cstring>
#include <ostream>

#include "formats/readings_html.h"

namespace kelvara {

namespace {

constexpr std::int64_t DAY = 86400;
constexpr std::int64_t HOUR = 3600;

// parameter is the span's value in the query string, words is the text the page shows, and seconds
// is how far back the span reaches from now.
struct SpanInfo {
    const char* parameter;
    const char* words;
    std::int64_t seconds;
};

const SpanInfo& info(ChartSpan span)
{
    static const SpanInfo SPANS[] = {
        {"1d", "1 day", DAY},
        {"7d", "7 days", 7 * DAY},
        {"1y", "1 year", 365 * DAY},
    };
    // The table is indexed by the enum's integer value, so its rows must stay in the order of
    // ChartSpan's values.
    return SPANS[static_cast<int>(span)];
}

const char* unit_html(bool fahrenheit)
{
    // An entity, not the raw degree byte, so the sign survives whatever encoding the text passes
    // through.
    return fahrenheit ? "&#176;F" : "&#176;C";
}

std::string value_html(double value, bool fahrenheit)
{
    // The non-breaking space keeps the number and its unit on one line.
    return one_decimal(value) + "&nbsp;" + unit_html(fahrenheit);
}

std::string min_max_html(const ChartData& data, bool fahrenheit)
{
    // Dereferences min and max unchecked: both callers reach this only after data.empty() was
    // false.
    return "min " + value_html(*data.min, fahrenheit) + ", max " + value_html(*data.max, fahrenheit);
}

// The period's chart: raw readings for a day, hourly summaries beyond.
ChartData span_chart(HistoryReader& reader, int sensor, const HistoryView& view)
{
    // For example, now 1,000,000 with a week's span gives from = 1,000,000 - 604,800 = 395,200.
    const std::int64_t from = view.now_unix_s - info(view.span).seconds;
    if (view.span == ChartSpan::day)
        return raw_chart(reader, sensor, from, view.now_unix_s, view.fahrenheit);
    // A year is merged into 12-hour points: about two per unit of the
    // chart's width.
    const std::int64_t bucket_s = view.span == ChartSpan::year ? 12 * HOUR : HOUR;
    // Summaries start on whole hours, so the query starts at the hour holding from: 395,200 -
    // 2,800 = 392,400, which keeps the partial first hour.
    ChartData data = hourly_chart(reader, sensor, from - from % HOUR, view.now_unix_s, view.fahrenheit, bucket_s);
    // The chart itself still starts at the exact span start, not at the hour-aligned query start.
    data.from = from;
    return data;
}

// Ends inside the title element: the caller writes the escaped station name right after it.
constexpr char PAGE_HEAD[] = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"ISO-8859-1\">\n"
                             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";

constexpr char PAGE_STYLE[] =
    "<style>\n"
    "  html { -webkit-text-size-adjust: 100%; }\n"
    "  body { margin: 0; font-family: system-ui, -apple-system, \"Segoe UI\", Roboto, sans-serif;"
    " background: #eef1f5; color: #1d2b3a; }\n"
    "  main { max-width: 60rem; margin: 0 auto; padding: 1.5rem 1rem 2rem; }\n"
    "  h1 { margin: 0 0 1rem; font-size: 1.5rem; color: #000080; overflow-wrap: anywhere; }\n"
    "  nav { display: flex; flex-wrap: wrap; gap: 0.5rem; margin: 0 0 1.25rem; }\n"
    "  nav a, nav strong { padding: 0.4rem 0.8rem; border-radius: 0.5rem; background: #ffffff;"
    " color: #1d2b3a; text-decoration: none; }\n"
    "  nav strong { background: #2f6f4f; color: #ffffff; }\n"
    "  .charts { display: grid; grid-template-columns: repeat(auto-fill, minmax(20rem, 1fr)); gap: 1rem; }\n"
    "  .history { padding: 1rem; background: #ffffff; border-radius: 0.75rem;"
    " box-shadow: 0 1px 4px rgba(0, 0, 0, 0.15); }\n"
    "  .history h2 { margin: 0; font-size: 1.1rem; color: #4a5868; overflow-wrap: anywhere; }\n"
    "  .history p { margin: 0.25rem 0 0.5rem; font-size: 0.9rem; color: #4a5868; }\n"
    "  @media (min-width: 40rem) { main { padding-top: 3rem; } h1 { font-size: 2rem; } }\n"
    "</style>\n</head>\n<body>\n<main>\n";

void write_nav(std::ostream& out, const HistoryView& view)
{
    // The Now link carries no view or span, only the page's other parameters.
    out << "<nav><a href=\"?format=html" << view.link_query << "\">Now</a>";
    for (const ChartSpan span : {ChartSpan::day, ChartSpan::week, ChartSpan::year}) {
        // The current span is shown as plain emphasis rather than as a link to itself.
        if (span == view.span)
            out << "<strong>" << info(span).words << "</strong>";
        else
            out << "<a href=\"?format=html&amp;view=history&amp;span=" << info(span).parameter << view.link_query
                << "\">" << info(span).words << "</a>";
    }
    out << "</nav>\n";
}

void write_sensor(std::ostream& out, HistoryReader* reader, const HistorySensor& sensor, const HistoryView& view)
{
    // The sensor-N id is the anchor that card_history_html's link jumps to.
    out << "<section class=\"history\" id=\"sensor-" << sensor.number << "\"><h2>" << html_text(sensor.name)
        << "</h2>\n";
    // With no reader the chart is a default ChartData, so each sensor gets the nothing-recorded
    // sentence.
    const ChartData data = reader != nullptr ? span_chart(*reader, sensor.number, view) : ChartData{};
    if (data.empty()) {
        out << "<p>Nothing recorded in the last " << info(view.span).words << ".</p></section>\n";
        return;
    }
    out << "<p>" << min_max_html(data, view.fahrenheit) << "</p>\n"
        << chart_svg(data, unit_html(view.fahrenheit), view.span, view.utc_offset_s) << "\n</section>\n";
}

}  // namespace

// On false span is left untouched; text must not be null, as strcmp reads it.
bool chart_span_named(const char* text, ChartSpan& span)
{
    for (const ChartSpan candidate : {ChartSpan::day, ChartSpan::week, ChartSpan::year}) {
        if (std::strcmp(text, info(candidate).parameter) == 0) {
            span = candidate;
            return true;
        }
    }
    return false;
}

std::string card_history_html(HistoryReader& reader, int sensor, std::int64_t now_unix_s, bool fahrenheit,
                              const std::string& link_query)
{
    // A card always shows raw readings of the last day, whatever span a history page uses.
    const ChartData data = raw_chart(reader, sensor, now_unix_s - DAY, now_unix_s, fahrenheit);
    // An empty string lets the caller leave the card as it was.
    if (data.empty())
        return {};
    return "<a class=\"history\" href=\"?format=html&amp;view=history&amp;span=1d" + link_query + "#sensor-" +
           std::to_string(sensor) + "\" style=\"display:block;margin-top:0.5rem;color:inherit;text-decoration:none\">" +
           sparkline_svg(data) +
           "<span class=\"range\" style=\"display:block;font-size:0.85rem;color:#4a5868\">24 h: " +
           min_max_html(data, fahrenheit) + "</span></a>";
}

void write_history_page(std::ostream& out, HistoryReader* reader, const HistoryView& view)
{
    // Escaped once and used in both the title and the heading.
    const std::string station = html_text(view.station_name);
    out << PAGE_HEAD << station << ": history</title>\n" << PAGE_STYLE;
    out << "<h1>" << station << ": history</h1>\n";
    write_nav(out, view);
    // The charts block is still written, so every sensor gets its own section and sentence.
    if (reader == nullptr)
        out << "<p>This station records no history.</p>\n";
    out << "<div class=\"charts\">\n";
    for (const HistorySensor& sensor : view.sensors)
        write_sensor(out, reader, sensor, view);
    out << "</div>\n</main>\n</body>\n</html>\n";
}

}  // namespace kelvara
