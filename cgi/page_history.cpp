/*
 * Answers requests for recorded history from the history database without a sweep, and adds
 * history charts to the cards of the normal page. serve_history checks the format, builds the
 * labels, opens the reader through open_page_history, then hands off to the history view or to the
 * export. add_card_history uses the same opener to attach one chart per shown sensor. A database
 * file that is not there gives a null reader quietly, while one that is there but fails to open
 * sets unreadable and writes one line to errors.
 */
#include "cgi/page_history.h"

#include <ostream>
#include <sys/stat.h>

#include "formats/readings_html.h"
#include "historyview/history_export.h"
#include "historyview/history_page.h"

namespace kelvara {

namespace {

// Body of the 404 reply given when the station has no database file.
constexpr char NO_HISTORY[] = "This station records no history.";

// Turns an optional setting into a C string that is null when the request did not give it; the
// pointer stays valid only while settings lives.
const char* value_of(const std::optional<std::string>& text)
{
    return text ? text->c_str() : nullptr;
}

// The Status line comes first so the web server sends 400 as the HTTP status.
void bad_request(std::ostream& out, const std::string& problem)
{
    out << "Status: 400 Bad Request\nContent-type: text/plain\n\n" << problem << "\n";
}

// What the page's own links carry over: the unit and a range the request named.
std::string link_query(const PageSettings& settings)
{
    std::string query;
    // Each piece starts with an escaped ampersand so it can follow an existing query in an HTML
    // link; Fahrenheit with sensors 2 to 5 gives "&amp;unit=far&amp;what=2-5".
    if (settings.fahrenheit)
        query += "&amp;unit=far";
    if (settings.range_given)
        query += "&amp;what=" + std::to_string(settings.first) + "-" + std::to_string(settings.last);
    return query;
}

// The settings' sensors in order, without those the labels leave out; sensor n's flag sits in slot
// n-1.
std::vector<int> shown_sensors(const PageSettings& settings, const PageLabels& labels)
{
    std::vector<int> sensors;
    for (int n = settings.first; n <= settings.last; ++n) {
        if (!labels.names.left_out[static_cast<std::size_t>(n - 1)])
            sensors.push_back(n);
    }
    return sensors;
}

void serve_view(std::ostream& out, const PageSettings& settings, const PageLabels& labels, std::int64_t now_unix_s,
                HistoryReader* reader)
{
    HistoryView view;
    // The span is checked only when given; otherwise the view keeps the span HistoryView starts
    // with.
    if (settings.span && !chart_span_named(settings.span->c_str(), view.span)) {
        bad_request(out, "span must be 1d, 7d or 1y.");
        return;
    }
    view.station_name = labels.station_name.empty() ? DEFAULT_PAGE_HEADING : labels.station_name;
    for (const int n : shown_sensors(settings, labels))
        view.sensors.push_back({n, labels.names.name[static_cast<std::size_t>(n - 1)]});
    view.fahrenheit = settings.fahrenheit;
    view.now_unix_s = now_unix_s;
    view.utc_offset_s = labels.utc_offset_s;
    view.link_query = link_query(settings);
    // The header is written only after the span is accepted, so a bad span gets a 400 with no HTML
    // header before it.
    out << "Content-type: text/html\n\n";
    write_history_page(out, reader, view);
}

void serve_export(std::ostream& out, const PageSettings& settings, const PageLabels& labels, std::int64_t now_unix_s,
                  HistoryReader* reader, bool unreadable)
{
    const ExportParameters given{value_of(settings.sensor), value_of(settings.from), value_of(settings.to),
                                 value_of(settings.step)};
    ExportRequest request;
    std::string problem;
    // Parameters are checked before the database's state, so a bad request gets a 400 even when
    // there is no history or it cannot be read; only shown sensors may be exported.
    if (!parse_export_request(given, shown_sensors(settings, labels), now_unix_s, request, problem)) {
        bad_request(out, problem);
        return;
    }
    // This check comes before the null check because an unreadable database also leaves reader
    // null; reversing them would turn 503 into 404.
    if (unreadable) {
        out << "Status: 503 Service Unavailable\nContent-type: text/plain\n\nThe history cannot be read now.\n";
        return;
    }
    if (reader == nullptr) {
        out << "Status: 404 Not Found\nContent-type: text/plain\n\n" << NO_HISTORY << "\n";
        return;
    }
    const ExportNames names(labels.names.name.begin(), labels.names.name.end());
    // The header follows the format: CSV for csv, JSON for history.
    out << content_type_header(settings.format);
    if (settings.format == PageFormat::csv)
        write_history_csv(out, *reader, request, names);
    else
        write_history_json(out, *reader, request, names);
}

}  // namespace

// Only a configuration read from a file gives a path; the built-in configuration gives none.
std::optional<std::string> history_database_path(const StationConfig& config)
{
    // Without a settings file there is no recorder to have written one.
    if (config.from_file())
        return config.history.database.path;
    return std::nullopt;
}

std::unique_ptr<HistoryReader> open_page_history(const StationConfig& config, std::FILE* errors, bool& unreadable)
{
    unreadable = false;
    const std::optional<std::string> path = history_database_path(config);
    struct stat status {};
    // stat only checks that the file is there: a missing file returns null without setting
    // unreadable or writing to errors.
    if (!path || ::stat(path->c_str(), &status) != 0)
        return nullptr;
    std::string problem;
    std::unique_ptr<HistoryReader> reader = HistoryReader::open(*path, problem);
    unreadable = reader == nullptr;
    // %.300s bounds each part, so a long path or message still gives one short line.
    if (reader == nullptr && errors != nullptr)
        std::fprintf(errors, "kvpage: %.300s: %.300s\n", path->c_str(), problem.c_str());
    return reader;
}

bool serve_history(std::ostream& out, const PageSettings& settings, const StationConfig& config,
                   std::int64_t now_unix_s, std::FILE* errors)
{
    // The history view is an HTML request with history_view set; csv and history are exports;
    // every other request falls through to the sweep with nothing written.
    const bool view = settings.format == PageFormat::html && settings.history_view;
    if (!view && settings.format != PageFormat::csv && settings.format != PageFormat::history)
        return false;
    // No sweep runs here, so the UTC offset comes from the request time rather than from a reading
    // time.
    const PageLabels labels = page_labels(settings, config, local_utc_offset(now_unix_s));
    bool unreadable = false;
    const std::unique_ptr<HistoryReader> reader = open_page_history(config, errors, unreadable);
    if (view)
        serve_view(out, settings, labels, now_unix_s, reader.get());
    else
        serve_export(out, settings, labels, now_unix_s, reader.get(), unreadable);
    return true;
}

void add_card_history(PageLabels& labels, const PageSettings& settings, const StationConfig& config,
                      std::int64_t now_unix_s, std::FILE* errors)
{
    bool unreadable = false;
    const std::unique_ptr<HistoryReader> reader = open_page_history(config, errors, unreadable);
    // A missing or unreadable database leaves the cards without charts; open_page_history has
    // already reported the unreadable case.
    if (reader == nullptr)
        return;
    const std::string query = link_query(settings);
    for (const int n : shown_sensors(settings, labels))
        labels.card_history[static_cast<std::size_t>(n - 1)] =
            card_history_html(*reader, n, now_unix_s, settings.fahrenheit, query);
}

}  // namespace kelvara
