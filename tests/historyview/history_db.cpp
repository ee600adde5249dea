/*
 * Builds a new SQLite history database on one connection that stays open for the object's life,
 * and inserts rows as SQL text. Every insert goes through execute, which reports a failed
 * statement as a non-fatal test failure and carries on. celsius converts degrees to words and
 * calls reading, while hour writes one summary row.
 */
#include "tests/historyview/history_db.h"

#include <cmath>
#include <cstdio>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace kelvara::test {

HistoryDb::HistoryDb(std::string path, int interval_s) : path_(std::move(path))
{
    // A new database each time, whatever a test before left there.
    for (const char* suffix : {"", "-wal", "-shm"})
        std::remove((path_ + suffix).c_str());
    // This is EXPECT rather than a fatal check, so a failed open lets the constructor carry on,
    // and each later statement then fails too.
    EXPECT_EQ(sqlite3_open(path_.c_str(), &db_), SQLITE_OK) << path_;
    execute(HISTORY_SCHEMA_SQL);
    execute("INSERT INTO meta VALUES ('interval_s', '" + std::to_string(interval_s) +
            "'), ('station_id', 'test'), ('station_name', 'Test')");
}

HistoryDb::~HistoryDb()
{
    sqlite3_close(db_);
}

void HistoryDb::execute(const std::string& sql)
{
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
    sqlite3_free(error);
}

void HistoryDb::reading(std::int64_t unix_s, int sensor, std::optional<int> word, int status)
{
    execute("INSERT INTO reading (taken_unix_s, sensor, word, status) VALUES (" + std::to_string(unix_s) + ", " +
            std::to_string(sensor) + ", " + (word ? std::to_string(*word) : "NULL") + ", " + std::to_string(status) +
            ")");
}

void HistoryDb::celsius(std::int64_t unix_s, int sensor, double degrees)
{
    // Words are 1/256 degree: 20.5 gives 5,248, and -1.0 gives -256.
    reading(unix_s, sensor, static_cast<int>(std::lround(degrees * 256.0)));
}

void HistoryDb::hour(int sensor, std::int64_t hour_unix_s, int min_word, double mean_word, int max_word, int count,
                     int failed)
{
    char mean[64];
    // %.17g prints enough digits for the double to read back exactly; 5130.0 prints as 5130.
    std::snprintf(mean, sizeof mean, "%.17g", mean_word);
    // VALUES are positional, so their order must match the hourly table's columns.
    execute("INSERT INTO hourly VALUES (" + std::to_string(sensor) + ", " + std::to_string(hour_unix_s) + ", " +
            std::to_string(min_word) + ", " + mean + ", " + std::to_string(max_word) + ", " + std::to_string(count) +
            ", " + std::to_string(failed) + ")");
}

}  // namespace kelvara::test
