#pragma once
// The bench's history rows: a database at full default retention (8 days
// raw every 60 s and 400 days of hours, 8 sensors), and the page's parts
// that read it.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvara::bench {

// Creates path with the recorder's schema and fills it in one transaction,
// the newest reading at now_unix_s. False with problem on failure.
bool build_history_database(const std::string& path, std::int64_t now_unix_s, std::string& problem);

// One page's cards' 24-hour lines for sensors 1 to 8, from opening the
// database on; the bytes written, 0 when nothing could be read.
std::size_t history_card_lines(const std::string& path, std::int64_t now_unix_s);

// The history view over a year, 8 sensors, from opening the database on;
// the bytes written, 0 when nothing could be read.
std::size_t history_year_view(const std::string& path, std::int64_t now_unix_s);

}  // namespace kelvara::bench
