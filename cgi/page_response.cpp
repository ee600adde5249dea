/*
 * Turns one sweep into the body of the response in the format the settings name. write_response
 * writes the content type first, then a plain line of readings, an HTML page filled from the
 * template file (or a fixed built-in page when that file cannot be opened), metrics text or JSON.
 * page_labels and default_page_labels supply the station name, the sensor names and the UTC offset
 * for the HTML page. Where names are given, their left_out flags hide sensors in the plain, HTML,
 * metrics and JSON replies alike.
 */
#include "cgi/page_response.h"

#include <ctime>
#include <fstream>
#include <ostream>
#include <string>

#include "cgi/page_template.h"
#include "common/status_codes.h"
#include "formats/metrics_text.h"
#include "formats/readings_html.h"
#include "formats/readings_json.h"
#include "formats/readings_text.h"

namespace kelvara {

// Fixed page put around the readings line when the template file cannot be opened: head, readings,
// then tail.
const char FALLBACK_PAGE_HEAD[] =
    "<html><head><title>Vistrel</title>"
    "<meta name=description content=Ombrisk Vistrel>"
    "<meta name=keywords content=Ombrisk, WEB, thermometer>"
    "</head><body><p align=center><font color=#000080><strong><big><big>Vistrel</big></big><br>"
    "<big><big>by <em>Ombrisk</big></big><br></em></strong></font>"
    "<a href=http://thermometer.example/>http://thermometer.example/</a>"
    "</p><hr><p align=center><big><big><big><big><strong><font color=#800000>";

const char FALLBACK_PAGE_TAIL[] = "</font></strong></big></big></big></big></p><hr></body></html>";

// Labels for callers that pass none: names from a default-built StationConfig, with the flag
// passed as false.
PageLabels default_page_labels()
{
    PageLabels labels;
    labels.names = names_from_file(StationConfig{}, false);
    return labels;
}

PageLabels page_labels(const PageSettings& settings, const StationConfig& config, long utc_offset_s)
{
    PageLabels labels;
    labels.station_name = config.station.name;
    labels.utc_offset_s = utc_offset_s;
    // any_listed turns true as soon as one sensor of the range has an entry in config, and is
    // handed to names_from_file.
    bool any_listed = false;
    for (int n = settings.first; n <= settings.last; ++n)
        any_listed = any_listed || config.sensor(n) != nullptr;
    labels.names = names_from_file(config, any_listed);
    return labels;
}

long local_utc_offset(std::int64_t unix_s)
{
    const auto at = static_cast<std::time_t>(unix_s);
    std::tm local{};
    // If localtime_r fails the offset is 0, so times are shown as UTC.
    if (::localtime_r(&at, &local) == nullptr)
        return 0;
    // tm_gmtoff counts seconds east of UTC; UTC+1 gives 3600.
    return local.tm_gmtoff;
}

const char* content_type_header(PageFormat format)
{
    // Every header ends in a blank line that closes the CGI headers; json and history share one
    // content type.
    switch (format) {
    case PageFormat::plain:
        return "Content-type: text/plain\n\n";
    case PageFormat::html:
        return "Content-type: text/html\n\n";
    case PageFormat::metrics:
        return "Content-type: text/plain; version=0.0.4; charset=utf-8\n\n";
    case PageFormat::json:
    case PageFormat::history:
        return "Content-type: application/json\n\n";
    case PageFormat::csv:
        return "Content-type: text/csv; charset=utf-8\n\n";
    }
    // Reached only for a value outside the enumerators.
    return "Content-type: text/plain\n\n";
}

std::string readings_line(const Readings& readings, bool html, bool fahrenheit, const SensorNames* names)
{
    std::string line;
    // Each sensor is formatted alone through a one-sensor range, so left-out sensors can be
    // skipped; with names null every sensor is shown.
    for (const int n : readings.sensors()) {
        if (names != nullptr && names->left_out[Readings::slot(n)])
            continue;
        line += format_readings(readings.with_range(n, n), html, fahrenheit);
    }
    return line;
}

// True when at least one shown sensor has status STATUS_OK; the read note uses this.
bool anything_read(const Readings& readings, const SensorNames& names)
{
    for (const int n : readings.sensors()) {
        const std::size_t slot = Readings::slot(n);
        if (!names.left_out[slot] && readings.status[slot] == STATUS_OK)
            return true;
    }
    return false;
}

void write_builtin_page(std::ostream& out, const char* readings)
{
    out << FALLBACK_PAGE_HEAD << '\n' << readings << '\n' << FALLBACK_PAGE_TAIL << '\n';
}

void write_response(std::ostream& out, const PageSettings& settings, const Readings& readings,
                    std::chrono::duration<double> sweep_duration, const char* template_path, const SensorNames* names,
                    const PageLabels* labels, const StationMetrics* station)
{
    // The header goes out before the switch, so every format gets one, including csv and history,
    // which have no body here.
    out << content_type_header(settings.format);
    switch (settings.format) {
    case PageFormat::plain:
        out << readings_line(readings, false, settings.fahrenheit, names) << '\n';
        return;
    case PageFormat::html: {
        TemplateValues values;
        values.results = readings_line(readings, true, settings.fahrenheit, names);
        std::ifstream page_template(template_path);
        // If the template cannot be opened, the page falls back to the built-in page, which
        // carries only the readings line, without labels or cards.
        if (!page_template.is_open()) {
            write_builtin_page(out, values.results.c_str());
            return;
        }
        // defaults is built only when labels is null and shown then refers to it; otherwise the
        // empty PageLabels is never read.
        const PageLabels defaults = labels == nullptr ? default_page_labels() : PageLabels{};
        const PageLabels& shown = labels == nullptr ? defaults : *labels;
        values.reload = settings.reload;
        values.station_name = html_text(shown.station_name.empty() ? DEFAULT_PAGE_HEADING : shown.station_name);
        values.sensor_cards = sensor_cards_html(readings, shown.names, settings.fahrenheit, &shown.card_history);
        values.read_time = read_time_html(readings.taken_unix_s, shown.utc_offset_s);
        values.read_note =
            read_note_html(readings.taken_unix_s, shown.utc_offset_s, anything_read(readings, shown.names));
        fill_template(page_template, out, values);
        return;
    }
    case PageFormat::metrics:
        out << metrics_text(readings, sweep_duration, names, station);
        return;
    case PageFormat::json:
        // Without station metrics the JSON reports that kvserver was not asked.
        out << readings_json(readings, names, station != nullptr ? station->server : ServerAnswer::not_asked) << '\n';
        return;
    case PageFormat::csv:
    case PageFormat::history:
        // The history's answers never reach here: kvpage serves them from
        // the database, without a sweep.
        return;
    }
}

}  // namespace kelvara
