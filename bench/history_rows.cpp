/*
 * Builds a SQLite history at full default retention and measures the page code that reads it. fill
 * writes a raw reading per sensor every 60 s over the last 8 days up to now, then an hourly
 * summary per sensor for the 400 days before the first raw hour, all values from word_at. Both
 * read functions open their own HistoryReader on each call, so their time includes opening the
 * database. They return the bytes the page code wrote, or 0 when the database could not be opened.
 */
#include "bench/history_rows.h"

#include <cmath>
#include <sstream>

#include <sqlite3.h>

#include "historyview/history_page.h"
#include "tests/historyview/history_db.h"

namespace kelvara::bench {

namespace {

constexpr int SENSORS = 8;
constexpr std::int64_t RAW_DAYS = 8;
constexpr std::int64_t SUMMARY_DAYS = 400;
constexpr std::int64_t INTERVAL_S = 60;

// Closes the connection on every return path of build_history_database, the failed ones included.
struct Closer {
    sqlite3* db = nullptr;
    ~Closer() { sqlite3_close(db); }
};

// A day's swing and a year's, different for each sensor.
int word_at(std::int64_t unix_s, int sensor)
{
    // 6.283 stands for a full turn. Where both sines are 0, sensor 1 gives (15 + 1) * 256 = 4096,
    // which is 16 C at 1/256 C a word.
    const double day = std::sin(static_cast<double>(unix_s % 86400) / 86400.0 * 6.283);
    const double year = std::sin(static_cast<double>(unix_s % 31536000) / 31536000.0 * 6.283);
    return static_cast<int>((15.0 + sensor + 3.0 * day + 8.0 * year) * 256.0);
}

bool fill(sqlite3* db, std::int64_t now_unix_s)
{
    sqlite3_stmt* raw = nullptr;
    sqlite3_stmt* hour = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO reading (taken_unix_s, sensor, word, status) VALUES (?, ?, ?, 0)", -1, &raw,
                       nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO hourly VALUES (?, ?, ?, ?, ?, 60, 0)", -1, &hour, nullptr);
    const std::int64_t raw_from = now_unix_s - RAW_DAYS * 86400;
    // If either prepare failed, nothing is written and the caller skips the COMMIT.
    bool good = raw != nullptr && hour != nullptr;
    // The loop includes now, so each sensor gets 8 * 1440 + 1 = 11521 readings.
    for (std::int64_t t = raw_from; good && t <= now_unix_s; t += INTERVAL_S) {
        for (int sensor = 1; good && sensor <= SENSORS; ++sensor) {
            sqlite3_bind_int64(raw, 1, t);
            sqlite3_bind_int(raw, 2, sensor);
            sqlite3_bind_int(raw, 3, word_at(t, sensor));
            good = sqlite3_step(raw) == SQLITE_DONE && sqlite3_reset(raw) == SQLITE_OK;
        }
    }
    // Rounding down to the hour ends the summaries before the first raw hour. That gives 400 * 24
    // = 9600 hours, or 76800 rows for 8 sensors.
    const std::int64_t first_raw_hour = raw_from - raw_from % 3600;
    for (std::int64_t h = first_raw_hour - SUMMARY_DAYS * 86400; good && h < first_raw_hour; h += 3600) {
        for (int sensor = 1; good && sensor <= SENSORS; ++sensor) {
            // The mean is taken at the middle of the hour, with min and max 200 words either side.
            const int mean = word_at(h + 1800, sensor);
            sqlite3_bind_int(hour, 1, sensor);
            sqlite3_bind_int64(hour, 2, h);
            sqlite3_bind_int(hour, 3, mean - 200);
            sqlite3_bind_double(hour, 4, mean);
            sqlite3_bind_int(hour, 5, mean + 200);
            good = sqlite3_step(hour) == SQLITE_DONE && sqlite3_reset(hour) == SQLITE_OK;
        }
    }
    sqlite3_finalize(raw);
    sqlite3_finalize(hour);
    return good;
}

HistoryView year_view(std::int64_t now_unix_s)
{
    HistoryView view;
    view.station_name = "Bench";
    for (int n = 1; n <= SENSORS; ++n)
        view.sensors.push_back({n, "Sensor " + std::to_string(n)});
    view.span = ChartSpan::year;
    view.now_unix_s = now_unix_s;
    return view;
}

}  // namespace

bool build_history_database(const std::string& path, std::int64_t now_unix_s, std::string& problem)
{
    // Each build starts from an empty file rather than adding to old rows.
    std::remove(path.c_str());
    Closer db;
    if (sqlite3_open(path.c_str(), &db.db) != SQLITE_OK ||
        sqlite3_exec(db.db, test::HISTORY_SCHEMA_SQL, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db.db, "INSERT INTO meta VALUES ('interval_s', '60'); BEGIN", nullptr, nullptr, nullptr) !=
            SQLITE_OK ||
        !fill(db.db, now_unix_s) || sqlite3_exec(db.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        problem = db.db != nullptr ? sqlite3_errmsg(db.db) : "cannot open";
        return false;
    }
    return true;
}

std::size_t history_card_lines(const std::string& path, std::int64_t now_unix_s)
{
    std::string problem;
    const auto reader = HistoryReader::open(path, problem);
    if (reader == nullptr)
        return 0;
    std::size_t bytes = 0;
    for (int n = 1; n <= SENSORS; ++n)
        bytes += card_history_html(*reader, n, now_unix_s, false, "").size();
    return bytes;
}

std::size_t history_year_view(const std::string& path, std::int64_t now_unix_s)
{
    std::string problem;
    const auto reader = HistoryReader::open(path, problem);
    if (reader == nullptr)
        return 0;
    std::ostringstream out;
    write_history_page(out, reader.get(), year_view(now_unix_s));
    return out.str().size();
}

}  // namespace kelvara::bench
