// The writing side of HistoryStore: a recording cycle, and folding.

#include <sqlite3.h>

#include "history/history_schema.h"
#include "history/history_store.h"

namespace kelvara {

namespace {

constexpr std::int64_t HOUR_S = 3600;
constexpr std::int64_t DAY_S = 86400;

std::int64_t hour_of(std::int64_t unix_s)
{
    const std::int64_t r = unix_s % HOUR_S;
    return unix_s - (r < 0 ? r + HOUR_S : r);
}

// Runs a statement that returns no rows, and readies it for the next run.
int run(SqliteStatement& statement)
{
    const int result = statement.step();
    statement.reset();
    return result == SQLITE_DONE || result == SQLITE_ROW ? SQLITE_OK : result;
}

}  // namespace

int HistoryStore::prepare()
{
    const std::pair<SqliteStatement*, const char*> statements[] = {
        {&insert_, "INSERT INTO reading (taken_unix_s, sensor, word, status) VALUES (?1, ?2, ?3, ?4)"},
        {&step_, "INSERT INTO clock_step (seq, from_unix_s, to_unix_s) VALUES (?1, ?2, ?3)"},
        {&oldest_, "SELECT min(taken_unix_s) FROM reading WHERE sensor = ?1"},
        {&fold_, nullptr},
        {&delete_raw_, "DELETE FROM reading WHERE sensor = ?1 AND taken_unix_s >= ?2 AND taken_unix_s < ?3"},
        {&drop_hourly_, "DELETE FROM hourly WHERE rowid IN (SELECT rowid FROM hourly "
                        "WHERE sensor = ?1 AND hour_unix_s < ?2 LIMIT 3600)"},
        {&drop_steps_, "DELETE FROM clock_step WHERE from_unix_s < ?1 AND to_unix_s < ?1"},
    };
    // Summaries of an hour folded before (a clock stepped back past the
    // cutoff) are merged, never replaced.
    const std::string fold_sql = std::string("INSERT INTO hourly (sensor, hour_unix_s, min_word, mean_word, "
                                             "max_word, count, failed) ") +
                                 HISTORY_FOLD_SELECT +
                                 " ON CONFLICT (sensor, hour_unix_s) DO UPDATE SET "
                                 "min_word = min(min_word, excluded.min_word), "
                                 "max_word = max(max_word, excluded.max_word), "
                                 "mean_word = (mean_word * count + excluded.mean_word * excluded.count) / "
                                 "(count + excluded.count), "
                                 "count = count + excluded.count, failed = failed + excluded.failed";
    for (const auto& [statement, sql] : statements) {
        const int result = statement->prepare(db_, sql != nullptr ? sql : fold_sql.c_str());
        if (result != SQLITE_OK)
            return result;
    }
    // The last reading's time, for the clock's steps and the cutoff.
    SqliteStatement last;
    int result = last.prepare(db_, "SELECT taken_unix_s FROM reading ORDER BY seq DESC LIMIT 1");
    if (result != SQLITE_OK)
        return result;
    result = last.step();
    has_last_ = result == SQLITE_ROW;
    last_taken_ = has_last_ ? last.column_integer(0) : 0;
    return result == SQLITE_ROW || result == SQLITE_DONE ? SQLITE_OK : result;
}

int HistoryStore::record(const Readings& readings, const std::array<bool, SENSOR_COUNT>& sensors,
                         std::int64_t taken_unix_s, bool& stepped)
{
    stepped = false;
    if (!db_.is_open())
        return SQLITE_MISUSE;
    int result = db_.exec("BEGIN IMMEDIATE");
    std::int64_t first_seq = 0;
    for (int n : readings.sensors()) {
        const std::size_t slot = Readings::slot(n);
        if (result != SQLITE_OK)
            break;
        if (!sensors[slot])
            continue;
        insert_.bind(1, taken_unix_s);
        insert_.bind(2, static_cast<std::int64_t>(n));
        // A failed reading is never a temperature: its word is NULL.
        if (readings.status[slot] == 0)
            insert_.bind(3, static_cast<std::int64_t>(readings.word[slot]));
        else
            insert_.bind_null(3);
        insert_.bind(4, static_cast<std::int64_t>(readings.status[slot]));
        result = run(insert_);
        if (first_seq == 0)
            first_seq = db_.last_row();
    }
    stepped = result == SQLITE_OK && first_seq != 0 && has_last_ && taken_unix_s < last_taken_;
    if (stepped) {
        step_.bind(1, first_seq);
        step_.bind(2, last_taken_);
        step_.bind(3, taken_unix_s);
        result = run(step_);
    }
    if (result == SQLITE_OK)
        result = db_.exec("COMMIT");
    if (result != SQLITE_OK) {
        stepped = false;
        db_.exec("ROLLBACK");
        return result;
    }
    if (first_seq != 0) {
        has_last_ = true;
        last_taken_ = taken_unix_s;
    }
    return SQLITE_OK;
}

// The cutoff counts back from the time of the last reading taken (the highest
// seq), not from the wall clock nor from the largest time stored:
// - a clock that is wrong now (no RTC, before NTP) then folds nothing early,
//   as the readings it stamps are the newest by seq only once written;
// - a clock that was ahead and stepped back leaves the readings it stamped in
//   the future raw until the true time passes them by raw_days, so no hour
//   still being recorded into is folded; one that was behind (1970) has its
//   readings folded into their own, old hours, where summary retention soon
//   drops them, instead of into the hours of the true time;
// - an hour is folded only once all of it lies before the cutoff, and if
//   readings still reach it (a step back of more than raw_days) they are
//   merged into its summary, not written over it.
std::int64_t HistoryStore::fold_cutoff(const HistoryRetention& retention) const
{
    return hour_of(last_taken_ - static_cast<std::int64_t>(retention.raw_days) * DAY_S);
}

int HistoryStore::fold_group(int sensor, std::int64_t hour)
{
    int result = db_.exec("BEGIN IMMEDIATE");
    for (SqliteStatement* statement : {&fold_, &delete_raw_}) {
        if (result != SQLITE_OK)
            break;
        statement->bind(1, static_cast<std::int64_t>(sensor));
        statement->bind(2, hour);
        statement->bind(3, hour + HOUR_S);
        result = run(*statement);
    }
    if (result == SQLITE_OK)
        result = db_.exec("COMMIT");
    if (result != SQLITE_OK)
        db_.exec("ROLLBACK");
    return result;
}

int HistoryStore::drop_old(std::int64_t summary_cutoff)
{
    int result = db_.exec("BEGIN IMMEDIATE");
    for (int sensor = 1; sensor <= SENSOR_COUNT && result == SQLITE_OK; ++sensor) {
        drop_hourly_.bind(1, static_cast<std::int64_t>(sensor));
        drop_hourly_.bind(2, summary_cutoff);
        result = run(drop_hourly_);
    }
    if (result == SQLITE_OK) {
        drop_steps_.bind(1, summary_cutoff);
        result = run(drop_steps_);
    }
    if (result == SQLITE_OK)
        result = db_.exec("COMMIT");
    if (result != SQLITE_OK)
        db_.exec("ROLLBACK");
    return result;
}

FoldOutcome HistoryStore::fold(const HistoryRetention& retention, int max_groups)
{
    FoldOutcome outcome;
    if (!db_.is_open() || !has_last_) {
        outcome.result = db_.is_open() ? SQLITE_OK : SQLITE_MISUSE;
        return outcome;
    }
    const std::int64_t cutoff = fold_cutoff(retention);
    // Round the sensors, the oldest hour of each, so that every sensor's
    // summaries advance alike when the budget runs out.
    bool left = true;
    while (left && outcome.result == SQLITE_OK) {
        left = false;
        for (int sensor = 1; sensor <= SENSOR_COUNT && outcome.result == SQLITE_OK; ++sensor) {
            oldest_.bind(1, static_cast<std::int64_t>(sensor));
            const bool found = oldest_.step() == SQLITE_ROW && !oldest_.column_is_null(0);
            const std::int64_t oldest = found ? oldest_.column_integer(0) : 0;
            oldest_.reset();
            if (!found || oldest >= cutoff)
                continue;
            if (outcome.groups >= max_groups) {
                outcome.more = true;
                break;
            }
            outcome.result = fold_group(sensor, hour_of(oldest));
            if (outcome.result == SQLITE_OK)
                ++outcome.groups;
            left = true;
        }
        if (outcome.more)
            break;
    }
    const std::int64_t summary_cutoff =
        hour_of(last_taken_ - static_cast<std::int64_t>(retention.summary_days) * DAY_S);
    if (outcome.result == SQLITE_OK && summary_cutoff != dropped_before_) {
        outcome.result = drop_old(summary_cutoff);
        if (outcome.result == SQLITE_OK)
            dropped_before_ = summary_cutoff;
    }
    return outcome;
}

}  // namespace kelvara
