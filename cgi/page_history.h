#pragma once
// kvpage's side of the recorded history: the charts on the cards, the
// history view, and the CSV and JSON exports, all read from the recorder's
// database, read-only, in one read transaction per request.

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "cgi/page_response.h"
#include "cgi/page_settings.h"
#include "config/station_config.h"
#include "historyview/history_query.h"

namespace kelvara {

// The database the page reads: the station file's [history] database, else,
// when a station file was read, the recorder's default; none without a file.
std::optional<std::string> history_database_path(const StationConfig& config);

// The history of config for one request, or null when there is none. A file
// that is there but cannot be read (rights, not SQLite, a layout this reader
// does not know) is said on errors, one line, and sets unreadable; a missing
// one is not.
std::unique_ptr<HistoryReader> open_page_history(const StationConfig& config, std::FILE* errors, bool& unreadable);

// Serves format=csv, format=history, and with format=html view=history,
// from the database alone (no sweep), dated by now_unix_s; bad parameters
// get a 400 with what is wrong. False, with nothing written, for every other
// request.
bool serve_history(std::ostream& out, const PageSettings& settings, const StationConfig& config,
                   std::int64_t now_unix_s, std::FILE* errors);

// Puts each shown sensor's last 24 hours on its card, when the station
// records any; else leaves labels as they are.
void add_card_history(PageLabels& labels, const PageSettings& settings, const StationConfig& config,
                      std::int64_t now_unix_s, std::FILE* errors);

}  // namespace kelvara
