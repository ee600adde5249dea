#pragma once
// A real history database for the tests, made with the recorder's schema
// and filled with chosen readings: times, words, statuses, hourly summaries.

#include <cstdint>
#include <optional>
#include <string>

struct sqlite3;

namespace kelvara::test {

// The recorder's schema, as it creates a new database.
extern const char* const HISTORY_SCHEMA_SQL;

class HistoryDb {
public:
    // Creates path with the schema in WAL mode, recording every interval_s.
    explicit HistoryDb(std::string path, int interval_s = 60);
    ~HistoryDb();
    HistoryDb(const HistoryDb&) = delete;
    HistoryDb& operator=(const HistoryDb&) = delete;

    const std::string& path() const { return path_; }
    // The writer's own connection, for tests that write during reads.
    sqlite3* writer() const { return db_; }

    // A good reading (status 0) or a failed one (word nullopt, status < 0).
    void reading(std::int64_t unix_s, int sensor, std::optional<int> word, int status = 0);
    // A good reading of degrees Celsius (to the nearest 1/256).
    void celsius(std::int64_t unix_s, int sensor, double degrees);
    void hour(int sensor, std::int64_t hour_unix_s, int min_word, double mean_word, int max_word, int count,
              int failed = 0);
    // Runs sql, failing the test when it fails.
    void execute(const std::string& sql);

private:
    std::string path_;
    sqlite3* db_ = nullptr;
};

}  // namespace kelvara::test
