#pragma once
// The history for machines: CSV or one JSON document, of chosen sensors over
// a time range, raw readings or hourly summaries, streamed row by row.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "historyview/history_query.h"

namespace kelvara {

// A raw range may cover at most this long: beyond it, ask for hours.
inline constexpr std::int64_t MAX_RAW_SPAN_S = 31 * 86400;
// An hourly range may cover at most this long (two years and a day).
inline constexpr std::int64_t MAX_HOUR_SPAN_S = 731 * 86400;
// Rows of one response at most; the rest is cut and the cut said.
inline constexpr std::int64_t MAX_EXPORT_ROWS = 200000;
// The range without from and to: the day up to now.
inline constexpr std::int64_t DEFAULT_EXPORT_SPAN_S = 86400;

// The parameters as the request gave them: null when absent.
struct ExportParameters {
    const char* sensor = nullptr;  // 1 to 8
    const char* from = nullptr;    // 2026-12-01T00:00:00Z or Unix seconds
    const char* to = nullptr;
    const char* step = nullptr;  // raw or hour
};

struct ExportRequest {
    std::vector<int> sensors;
    std::int64_t from = 0;  // from <= time < to
    std::int64_t to = 0;
    bool hourly = false;
};

// The request, with the defaults: every sensor of fitted, the day up to
// now_unix_s, raw steps. For hourly steps from is moved back to the start of
// its hour. False with problem (a sentence for the reader) for a value that
// is not one, or a range that is empty, reversed or too long.
bool parse_export_request(const ExportParameters& given, const std::vector<int>& fitted, std::int64_t now_unix_s,
                          ExportRequest& request, std::string& problem);

// A time as parse_export_request reads it: "2026-12-01T00:00:00Z" (UTC,
// exactly so) or Unix seconds (digits, at most 11). False for anything else.
bool parse_export_time(const char* text, std::int64_t& unix_s);

// unix_s as "2026-12-01T00:00:00Z".
std::string iso_utc(std::int64_t unix_s);

// The sensor's name in an export, by number (1 to 8).
using ExportNames = std::vector<std::string>;

// CSV with a header line; raw:
//   time,sensor,name,celsius,status
//   2026-12-01T00:00:00Z,1,Hall,21.5,0
//   2026-12-01T00:01:00Z,2,Attic,,-13
// hourly:
//   hour,sensor,name,min_celsius,mean_celsius,max_celsius,count,failed
// Past MAX_EXPORT_ROWS rows a last line "# truncated: ..." says so.
void write_history_csv(std::ostream& out, HistoryReader& reader, const ExportRequest& request,
                       const ExportNames& names);

// One JSON document on one line:
//   {"step":"raw","from":"...","to":"...","sensors":[{"sensor":1,"name":"Hall"}],
//    "readings":[{"time":"...","sensor":1,"status":0,"celsius":21.5},
//                {"time":"...","sensor":2,"status":-13,"error":"address not acknowledged"}],
//    "truncated":false}
// hourly: "step":"hour" and "hours":[{"hour":"...","sensor":1,"min":..,"mean":..,"max":..,
// "count":60,"failed":0}].
void write_history_json(std::ostream& out, HistoryReader& reader, const ExportRequest& request,
                        const ExportNames& names);

}  // namespace kelvara
