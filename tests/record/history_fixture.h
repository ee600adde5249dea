#pragma once
// What the history's tests share: a fake clock, a scripted kvserver and a
// read-only look into a history file with the sqlite3 library.

#include <chrono>
#include <cstdint>
#include <string>

#include "common/readings.h"
#include "record/record_loop.h"

namespace kelvara::test {

// Both clocks move only when the loop naps (or a test moves them).
class FakeRecordClock : public RecordClock {
public:
    explicit FakeRecordClock(std::int64_t unix_s) : unix_(unix_s) {}
    std::int64_t unix_now() override { return unix_; }
    TimePoint now() override { return steady_; }
    void nap(std::chrono::milliseconds duration) override
    {
        steady_ += duration;
        unix_ += duration.count() / 1000;
        naps_ms += duration.count();
    }
    void advance(std::int64_t seconds)
    {
        unix_ += seconds;
        steady_ += std::chrono::seconds(seconds);
    }
    void set_wall(std::int64_t unix_s) { unix_ = unix_s; }
    std::int64_t naps_ms = 0;

private:
    std::int64_t unix_;
    TimePoint steady_{};
};

// Sensor n reads 20 + n degrees and one tenth of a degree per call more,
// wrapped; sensor 3 fails with -13 every fifth call.
Readings scripted_readings(int first, int last, int call);

// The first column of the first row of sql on the file at path; -1 when
// there is none.
std::int64_t query_integer(const std::string& path, const std::string& sql);
std::string query_text(const std::string& path, const std::string& sql);

// 2026-06-01T00:00:00Z, a Monday at midnight.
inline constexpr std::int64_t JUNE_2026 = 1780272000;

}  // namespace kelvara::test
