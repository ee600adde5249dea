/*
 * Scripts kvserver readings for the recorder tests and reads one value back from a history file
 * over a read-only sqlite3 connection. Both query helpers go through first_value, which gives
 * "(none)" when the file cannot be opened, the SQL does not prepare or no row comes back.
 */
#include "tests/record/history_fixture.h"

#include <sqlite3.h>

namespace kelvara::test {

Readings scripted_readings(int first, int last, int call)
{
    Readings readings = Readings::of_range(first, last);
    for (int n : readings.sensors()) {
        const std::size_t slot = Readings::slot(n);
        if (n == 3 && call % 5 == 0) {
            readings.status[slot] = -13;
            continue;
        }
        // Sensor 2 on call 7 gives 22 * 256 + 7 * 128 = 6528; the call term wraps every 50 calls,
        // so sensor 8 peaks at 28 * 256 + 49 * 128 = 13440, inside int16.
        readings.word[slot] = static_cast<std::int16_t>((20 + n) * 256 + (call % 50) * 128);
    }
    return readings;
}

namespace {

std::string first_value(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    std::string value = "(none)";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(stmt, 0);
            value = text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return value;
}

}  // namespace

std::int64_t query_integer(const std::string& path, const std::string& sql)
{
    const std::string value = first_value(path, sql);
    try {
        return std::stoll(value);
    }
    catch (const std::exception&) {
        return -1;
    }
}

std::string query_text(const std::string& path, const std::string& sql)
{
    return first_value(path, sql);
}

}  // namespace kelvara::test
