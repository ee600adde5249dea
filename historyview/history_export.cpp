/*
 * Turns export query parameters into a checked ExportRequest and streams the history it names as
 * CSV or JSON. parse_export_request applies the defaults and validates each parameter, reading
 * from and to with parse_export_time. The writers then call each_row, which walks the request's
 * sensors in order through HistoryReader under one row budget shared by all of them and calls back
 * once per raw reading or hour. Each row goes straight to the stream as it arrives, so the
 * truncation note or flag can only follow the rows.
 */
#include "historyview/history_export.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <ostream>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/status_text.h"

namespace kelvara {

namespace {

constexpr std::int64_t HOUR = 3600;

// The word in degrees Celsius, exactly (a 1/256 step has a short decimal).
std::string celsius_text(std::int16_t word)
{
    char text[32];
    // to_chars writes the shortest text that reads back as the same double, and a word over 256 is
    // exact in binary: 5504 gives 21.5 and 1 gives 0.00390625.
    const auto result = std::to_chars(text, text + sizeof text, word / 256.0);
    return std::string(text, result.ptr);
}

std::string mean_text(double mean_word)
{
    char text[32];
    // A mean is not a whole word, so it is rounded to three decimals of a degree.
    std::snprintf(text, sizeof text, "%.3f", mean_word / 256.0);
    return text;
}

// A CSV field: quoted, inner quotes doubled, when it holds a comma, a quote
// or a line break.
std::string csv_field(const std::string& text)
{
    // Plain fields pass unchanged; a name such as a"b is written as "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

std::string json_string(const std::string& text)
{
    // Quoted by nlohmann::json with non-ASCII characters kept as UTF-8, and invalid UTF-8 replaced
    // by U+FFFD instead of throwing.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const std::string& name_of(const ExportNames& names, int sensor)
{
    // Numbers out of range get an empty name; being static, it outlives the call that returns a
    // reference to it.
    static const std::string none;
    return sensor >= 1 && static_cast<std::size_t>(sensor) <= names.size() ? names[sensor - 1] : none;
}

bool read_sensor(const char* text, std::vector<int>& sensors)
{
    // Exactly one digit from 1 to 8, so "10" and "01" fail on length; a valid sensor replaces the
    // fitted list with itself alone.
    if (std::strlen(text) != 1 || text[0] < '1' || text[0] > '8')
        return false;
    sensors.assign(1, text[0] - '0');
    return true;
}

// Visits every row of the request, sensor after sensor, within the row cap.
// Returns whether rows were cut.
template <typename RawVisit, typename HourVisit>
bool each_row(HistoryReader& reader, const ExportRequest& request, RawVisit raw, HourVisit hour)
{
    // One budget for the whole response: each sensor is offered what the sensors before it left.
    std::int64_t left = MAX_EXPORT_ROWS;
    for (const int sensor : request.sensors) {
        std::int64_t rows = 0;
        // Each callback runs the caller's visitor, then counts the row against the budget.
        const bool cut = request.hourly ? reader.each_hour(sensor, request.from, request.to, left,
                                                           [&](const HourSummary& h) { hour(h), ++rows; })
                                        : reader.each_raw(sensor, request.from, request.to, left,
                                                          [&](const RawReading& r) { raw(r), ++rows; });
        left -= rows;
        // Once the reader reports a cut, later sensors are not read.
        if (cut)
            return true;
    }
    return false;
}

}  // namespace

bool parse_export_time(const char* text, std::int64_t& unix_s)
{
    const std::size_t length = std::strlen(text);
    // Up to 11 digits always fits in int64, as in "1764547200".
    if (length >= 1 && length <= 11 && std::strspn(text, "0123456789") == length) {
        std::from_chars(text, text + length, unix_s);
        return true;
    }
    // Exactly "dddd-dd-ddTdd:dd:ddZ": no zone but UTC, no spaces, no signs.
    constexpr char SHAPE[] = "dddd-dd-ddTdd:dd:ddZ";
    if (length != sizeof SHAPE - 1)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        // A 'd' in SHAPE takes any digit; every other character must match exactly.
        if (SHAPE[i] == 'd' ? !digit : text[i] != SHAPE[i])
            return false;
    }
    const auto field = [text](int at, int digits) {
        int value = 0;
        for (int i = 0; i < digits; ++i)
            value = value * 10 + (text[at + i] - '0');
        return value;
    };
    const int year = field(0, 4), month = field(5, 2), day = field(8, 2);
    const int hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // timegm reads the fields as UTC and normalises them in place, so an hour of 24 or a second of
    // 60 also comes back changed and fails below.
    const std::time_t at = ::timegm(&fields);
    // timegm moves 31 February on; a real date comes back as it was written.
    if (year < 1970 || fields.tm_mon != month - 1 || fields.tm_mday != day || fields.tm_hour != hour ||
        fields.tm_min != minute || fields.tm_sec != second)
        return false;
    unix_s = static_cast<std::int64_t>(at);
    return true;
}

std::string iso_utc(std::int64_t unix_s)
{
    const auto at = static_cast<std::time_t>(unix_s);
    std::tm fields{};
    // Stays empty when gmtime_r fails, so the caller gets an empty string.
    char text[32] = "";
    if (::gmtime_r(&at, &fields) != nullptr)
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields);
    return text;
}

bool parse_export_request(const ExportParameters& given, const std::vector<int>& fitted, std::int64_t now_unix_s,
                          ExportRequest& request, std::string& problem)
{
    request = ExportRequest{};
    request.sensors = fitted;
    if (given.sensor != nullptr && !read_sensor(given.sensor, request.sensors)) {
        problem = "sensor must be a number from 1 to 8.";
        return false;
    }
    // Any step but raw or hour is refused; an absent step means raw.
    if (given.step != nullptr && std::strcmp(given.step, "raw") != 0 && std::strcmp(given.step, "hour") != 0) {
        problem = "step must be raw or hour.";
        return false;
    }
    request.hourly = given.step != nullptr && std::strcmp(given.step, "hour") == 0;
    request.to = now_unix_s;
    if (given.to != nullptr && !parse_export_time(given.to, request.to)) {
        problem = "to must be a time in UTC such as 2026-12-01T00:00:00Z, or Unix seconds.";
        return false;
    }
    // from's default depends on to, so to is parsed first.
    request.from = request.to - DEFAULT_EXPORT_SPAN_S;
    if (given.from != nullptr && !parse_export_time(given.from, request.from)) {
        problem = "from must be a time in UTC such as 2026-12-01T00:00:00Z, or Unix seconds.";
        return false;
    }
    // Rounded down to its hour's start, for example 5400 to 3600.
    if (request.hourly)
        request.from -= request.from % HOUR;
    if (request.from >= request.to) {
        problem = "from must be before to.";
        return false;
    }
    // Checked after the rounding, so the moved start counts toward the span.
    if (request.to - request.from > (request.hourly ? MAX_HOUR_SPAN_S : MAX_RAW_SPAN_S)) {
        problem = request.hourly ? "step=hour covers at most 731 days: ask a shorter range."
                                 : "step=raw covers at most 31 days: ask a shorter range, or step=hour.";
        return false;
    }
    return true;
}

void write_history_csv(std::ostream& out, HistoryReader& reader, const ExportRequest& request, const ExportNames& names)
{
    out << (request.hourly ? "hour,sensor,name,min_celsius,mean_celsius,max_celsius,count,failed\n"
                           : "time,sensor,name,celsius,status\n");
    const bool cut = each_row(
        reader, request,
        [&](const RawReading& r) {
            // A failed reading (status not 0) leaves celsius empty and keeps its status code.
            out << iso_utc(r.taken_unix_s) << ',' << r.sensor << ',' << csv_field(name_of(names, r.sensor)) << ','
                << (r.status == 0 ? celsius_text(r.word) : "") << ',' << r.status << '\n';
        },
        [&](const HourSummary& h) {
            out << iso_utc(h.hour_unix_s) << ',' << h.sensor << ',' << csv_field(name_of(names, h.sensor)) << ','
                << celsius_text(h.min_word) << ',' << mean_text(h.mean_word) << ',' << celsius_text(h.max_word) << ','
                << h.count << ',' << h.failed << '\n';
        });
    // A cut is known only once every row is written, so it is said in a closing comment line.
    if (cut)
        out << "# truncated: more than " << MAX_EXPORT_ROWS << " rows; ask a shorter range\n";
}

void write_history_json(std::ostream& out, HistoryReader& reader, const ExportRequest& request,
                        const ExportNames& names)
{
    out << "{\"step\":\"" << (request.hourly ? "hour" : "raw") << "\",\"from\":\"" << iso_utc(request.from)
        << "\",\"to\":\"" << iso_utc(request.to) << "\",\"sensors\":[";
    for (const int sensor : request.sensors) {
        // An entry whose sensor equals the first one's gets no leading comma.
        out << (sensor == request.sensors.front() ? "" : ",") << "{\"sensor\":" << sensor
            << ",\"name\":" << json_string(name_of(names, sensor)) << '}';
    }
    out << "],\"" << (request.hourly ? "hours" : "readings") << "\":[";
    bool first = true;
    // std::exchange returns the old flag and clears it: the first row gets no comma, every later
    // row does.
    const auto comma = [&] { return std::exchange(first, false) ? "" : ","; };
    const bool cut = each_row(
        reader, request,
        [&](const RawReading& r) {
            out << comma() << "{\"time\":\"" << iso_utc(r.taken_unix_s) << "\",\"sensor\":" << r.sensor
                << ",\"status\":" << r.status;
            // A good reading carries celsius; a failed one carries its status described by
            // status_text instead.
            if (r.status == 0)
                out << ",\"celsius\":" << celsius_text(r.word) << '}';
            else
                out << ",\"error\":" << json_string(status_text(r.status)) << '}';
        },
        [&](const HourSummary& h) {
            out << comma() << "{\"hour\":\"" << iso_utc(h.hour_unix_s) << "\",\"sensor\":" << h.sensor
                << ",\"min\":" << celsius_text(h.min_word) << ",\"mean\":" << mean_text(h.mean_word)
                << ",\"max\":" << celsius_text(h.max_word) << ",\"count\":" << h.count << ",\"failed\":" << h.failed
                << '}';
        });
    // The truncated flag closes the document, since a cut is known only after the rows.
    out << "],\"truncated\":" << (cut ? "true" : "false") << "}\n";
}

}  // namespace kelvara
