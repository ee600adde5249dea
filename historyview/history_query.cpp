#include "historyview/history_query.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <unistd.h>

namespace kelvara {

namespace {

constexpr char RAW_SQL[] = "SELECT taken_unix_s, status, word FROM reading"
                           " WHERE sensor = ?1 AND taken_unix_s >= ?2 AND taken_unix_s < ?3"
                           " ORDER BY taken_unix_s, seq LIMIT ?4";

constexpr char HOUR_SQL[] = "SELECT hour_unix_s, min_word, mean_word, max_word, count, failed FROM hourly"
                            " WHERE sensor = ?1 AND hour_unix_s >= ?2 AND hour_unix_s < ?3 ORDER BY hour_unix_s";

constexpr char RAW_FOR_HOURS_SQL[] = "SELECT taken_unix_s, status, word FROM reading"
                                     " WHERE sensor = ?1 AND taken_unix_s >= ?2 AND taken_unix_s < ?3"
                                     " ORDER BY taken_unix_s";

constexpr char ANY_SQL[] = "SELECT EXISTS (SELECT 1 FROM reading"
                           " WHERE sensor = ?1 AND taken_unix_s >= ?2 AND taken_unix_s < ?3)"
                           " OR EXISTS (SELECT 1 FROM hourly"
                           " WHERE sensor = ?1 AND hour_unix_s >= ?2 AND hour_unix_s < ?3)";

void bind_range(HistoryStatement& statement, int sensor, std::int64_t from, std::int64_t to)
{
    statement.bind(1, sensor);
    statement.bind(2, from);
    statement.bind(3, to);
}

std::int16_t word_of(std::int64_t value)
{
    return static_cast<std::int16_t>(value < INT16_MIN ? INT16_MIN : value > INT16_MAX ? INT16_MAX : value);
}

std::int64_t hour_of(std::int64_t unix_s)
{
    return unix_s - (unix_s % 3600 + 3600) % 3600;
}

// The next stored summary, false when none is left. A mean no word can have
// (not a number, infinite, out of range) is no summary: the hour reads as
// missing.
bool next_stored(HistoryStatement& statement, int sensor, HourSummary& hour)
{
    while (statement.next()) {
        const double mean = statement.real(2);
        if (!(mean >= INT16_MIN && mean <= INT16_MAX))
            continue;
        hour.hour_unix_s = statement.integer(0);
        hour.sensor = sensor;
        hour.min_word = word_of(statement.integer(1));
        hour.mean_word = mean;
        hour.max_word = word_of(statement.integer(3));
        hour.count = statement.integer(4);
        hour.failed = statement.integer(5);
        return true;
    }
    return false;
}

// The next hour of raw readings with a good one, summarised as the recorder
// folds it (the readings come by time, so an hour's are together); false
// when none is left. has_row: the statement stands on a row read ahead.
struct RawHours {
    HistoryStatement& statement;
    int sensor;
    bool has_row = false;
    bool started = false;

    bool next(HourSummary& hour)
    {
        // Stepped once past its end, a statement would start over.
        if (!started)
            has_row = statement.next(), started = true;
        while (has_row) {
            hour = HourSummary{hour_of(statement.integer(0)), sensor, INT16_MAX, 0.0, INT16_MIN, 0, 0};
            double sum = 0.0;
            for (; has_row && hour_of(statement.integer(0)) == hour.hour_unix_s; has_row = statement.next()) {
                if (statement.integer(1) != 0 || statement.is_null(2)) {
                    ++hour.failed;
                    continue;
                }
                const std::int16_t word = word_of(statement.integer(2));
                hour.min_word = std::min(hour.min_word, word);
                hour.max_word = std::max(hour.max_word, word);
                sum += word;
                ++hour.count;
            }
            if (hour.count > 0) {
                hour.mean_word = sum / static_cast<double>(hour.count);
                return true;
            }
        }
        return false;
    }
};

}  // namespace

std::unique_ptr<HistoryReader> HistoryReader::open(const std::string& path, std::string& problem)
{
    std::optional<HistoryDatabase> db = HistoryDatabase::open_read_only(path, problem);
    if (!db)
        return nullptr;
    std::unique_ptr<HistoryReader> reader(new HistoryReader(std::move(*db)));
    if (!reader->db_.execute("BEGIN", problem))
        return nullptr;
    // The first read takes the transaction's snapshot.
    const int version = reader->db_.user_version();
    if (version != HISTORY_USER_VERSION) {
        problem = version < 0 ? reader->db_.last_error() : "unknown layout " + std::to_string(version);
        // A reader that may not write needs the write-ahead files the
        // recorder keeps: without them SQLite would have to create them.
        if (version < 0 && ::access((path + "-shm").c_str(), F_OK) != 0)
            problem += " (no -shm file beside it, and none can be made here: the recorder keeps it)";
        return nullptr;
    }
    return reader;
}

HistoryReader::~HistoryReader()
{
    std::string problem;
    db_.execute("ROLLBACK", problem);
}

int HistoryReader::interval_s()
{
    HistoryStatement statement = db_.prepare("SELECT value FROM meta WHERE key = 'interval_s'");
    if (!statement.ok() || !statement.next())
        return DEFAULT_HISTORY_INTERVAL_S;
    const std::string text = statement.text(0);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0)
        return DEFAULT_HISTORY_INTERVAL_S;
    return value;
}

bool HistoryReader::each_raw(int sensor, std::int64_t from, std::int64_t to, std::int64_t max_rows,
                             const std::function<void(const RawReading&)>& visit)
{
    HistoryStatement statement = db_.prepare(RAW_SQL);
    bind_range(statement, sensor, from, to);
    // One row more than asked tells whether any were left.
    statement.bind(4, max_rows + 1);
    for (std::int64_t rows = 0; statement.next(); ++rows) {
        if (rows == max_rows)
            return true;
        RawReading reading;
        reading.taken_unix_s = statement.integer(0);
        reading.sensor = sensor;
        reading.status = static_cast<int>(statement.integer(1));
        // The schema ties a word to status 0; a row that breaks it reads as failed.
        if (reading.status == 0 && statement.is_null(2))
            reading.status = -1;
        reading.word = reading.status == 0 ? word_of(statement.integer(2)) : 0;
        visit(reading);
    }
    return false;
}

bool HistoryReader::each_hour(int sensor, std::int64_t from, std::int64_t to, std::int64_t max_rows,
                              const std::function<void(const HourSummary&)>& visit)
{
    // Two walks in hour order, merged here: the stored summaries, and the
    // hours still raw; where both have an hour, the stored one counts.
    HistoryStatement stored = db_.prepare(HOUR_SQL);
    HistoryStatement raw = db_.prepare(RAW_FOR_HOURS_SQL);
    bind_range(stored, sensor, from, to);
    bind_range(raw, sensor, from, to);
    RawHours raw_hours{raw, sensor};
    HourSummary folded, summed;
    bool has_folded = next_stored(stored, sensor, folded);
    bool has_summed = raw_hours.next(summed);
    for (std::int64_t rows = 0; has_folded || has_summed; ++rows) {
        if (rows == max_rows)
            return true;
        const bool take_folded = has_folded && (!has_summed || folded.hour_unix_s <= summed.hour_unix_s);
        if (take_folded && has_summed && summed.hour_unix_s == folded.hour_unix_s)
            has_summed = raw_hours.next(summed);
        visit(take_folded ? folded : summed);
        if (take_folded)
            has_folded = next_stored(stored, sensor, folded);
        else
            has_summed = raw_hours.next(summed);
    }
    return false;
}

bool HistoryReader::has_any(int sensor, std::int64_t from, std::int64_t to)
{
    HistoryStatement statement = db_.prepare(ANY_SQL);
    bind_range(statement, sensor, from, to);
    return statement.next() && statement.integer(0) != 0;
}

}  // namespace kelvara
