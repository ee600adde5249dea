#pragma once
// Read-only queries of the history database, all inside one read transaction
// per request: raw readings of a sensor in a time range, and hourly
// summaries, the hours not yet folded computed from the raw readings.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "historyview/sqlite_handle.h"

namespace kelvara {

// The recording interval assumed when the database does not say.
inline constexpr int DEFAULT_HISTORY_INTERVAL_S = 60;

struct RawReading {
    std::int64_t taken_unix_s = 0;
    int sensor = 0;
    int status = 0;         // 0, or the negative status code
    std::int16_t word = 0;  // meaningful only for status 0
};

struct HourSummary {
    std::int64_t hour_unix_s = 0;  // start of the hour
    int sensor = 0;
    std::int16_t min_word = 0;
    double mean_word = 0.0;
    std::int16_t max_word = 0;
    std::int64_t count = 0;   // good readings
    std::int64_t failed = 0;  // failed readings
};

class HistoryReader {
public:
    // Opens path read-only and starts the request's read transaction.
    // Nothing, with problem saying why, when the file is missing, is not
    // SQLite, or has a layout this reader does not know.
    static std::unique_ptr<HistoryReader> open(const std::string& path, std::string& problem);
    ~HistoryReader();
    HistoryReader(const HistoryReader&) = delete;
    HistoryReader& operator=(const HistoryReader&) = delete;

    // meta's interval_s, DEFAULT_HISTORY_INTERVAL_S when absent or not a
    // positive number.
    int interval_s();

    // Sensor's raw readings with from <= time < to, by time (and the order
    // they were taken), at most max_rows of them; true when more were left.
    bool each_raw(int sensor, std::int64_t from, std::int64_t to, std::int64_t max_rows,
                  const std::function<void(const RawReading&)>& visit);

    // Sensor's hours with from <= hour start < to that had a good reading, by
    // hour: the stored summaries, and for hours still raw the same figures
    // from the raw readings. At most max_rows; true when more were left.
    bool each_hour(int sensor, std::int64_t from, std::int64_t to, std::int64_t max_rows,
                   const std::function<void(const HourSummary&)>& visit);

    // Whether sensor has anything recorded (raw or summarised) in the range.
    bool has_any(int sensor, std::int64_t from, std::int64_t to);

private:
    HistoryReader(HistoryDatabase db) : db_(std::move(db)) {}
    HistoryDatabase db_;
};

}  // namespace kelvara
