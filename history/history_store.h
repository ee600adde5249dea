#pragma once
// The history database as kvrecord keeps it: opened and checked at start (a
// file that is not a history of this schema is moved aside, never deleted),
// one transaction per recording cycle, and raw readings folded into hourly
// summaries in small transactions so that a reader never waits long.

#include <array>
#include <cstdint>
#include <string>

#include "common/readings.h"
#include "common/sensor_count.h"
#include "history/sqlite_db.h"

namespace kelvara {

// What the station's history keeps about itself, in the meta table.
struct HistoryMeta {
    int interval_s = 60;
    std::string station_id;
    std::string station_name;
};

// How long each kind of row is kept, in days before the newest reading.
struct HistoryRetention {
    int raw_days = 8;
    int summary_days = 400;
};

struct HistoryOpening {
    bool opened = false;
    // Set when the file at the path was not a history kvrecord can use: why,
    // and where it went (a new history was begun at the path).
    std::string broken_reason;
    std::string moved_to;
    // Why the file could not be opened, when opened is false.
    std::string problem;
};

// The name a broken history is moved aside to: PATH.broken-YYYYMMDDTHHMMSSZ
// for the UTC time now_unix_s.
std::string broken_history_name(const std::string& path, std::int64_t now_unix_s);

struct FoldOutcome {
    int result = 0;     // SQLITE_OK, or the code of the step that failed
    int groups = 0;     // (sensor, hour) groups folded
    bool more = false;  // groups older than the cutoff are left for the next call
};

class HistoryStore {
public:
    // How long a write waits for a reader's lock (a backup, a checkpoint)
    // before the cycle counts as failed.
    static constexpr int BUSY_WAIT_MS = 2000;
    // The most raw rows one fold transaction moves: one hour of one sensor
    // at the shortest interval (1 s) is 3600.
    static constexpr int MAX_FOLD_ROWS = 3600;

    // Opens path, creating a new history when there is none. A file that is
    // not SQLite, fails PRAGMA integrity_check or holds a schema or
    // user_version this program does not know is moved aside
    // (broken_history_name, with its -wal and -shm) and a new one begun.
    HistoryOpening open(const std::string& path, std::int64_t now_unix_s);
    bool is_open() const { return db_.is_open(); }
    void close();

    // Stores meta's values. SQLite's result code.
    int write_meta(const HistoryMeta& meta);

    // Stores one reading of every sensor of readings that sensors marks
    // (slot i: sensor i+1), taken at taken_unix_s,
    // in one transaction: a failed sensor with its status and no word. A
    // time before the last reading's is a step of the clock, noted in
    // clock_step (stepped set). SQLite's result code; on failure nothing of
    // the cycle is kept.
    int record(const Readings& readings, const std::array<bool, SENSOR_COUNT>& sensors, std::int64_t taken_unix_s,
               bool& stepped);

    // Folds at most max_groups (sensor, hour) groups of raw readings older
    // than the cutoff (fold_cutoff) into hourly, each in a transaction of its
    // own, then drops summaries older than retention.summary_days.
    FoldOutcome fold(const HistoryRetention& retention, int max_groups);

    // The hour before which raw readings are folded: raw_days before the
    // time of the last reading taken (by seq), down to the hour.
    std::int64_t fold_cutoff(const HistoryRetention& retention) const;

    std::string message() const { return db_.message(); }

private:
    int check(std::string& reason);
    int create_schema();
    int prepare();
    int fold_group(int sensor, std::int64_t hour);
    int drop_old(std::int64_t summary_cutoff);

    // Declared first, so that the statements are finalized before it closes.
    SqliteDb db_;
    SqliteStatement insert_;
    SqliteStatement step_;
    SqliteStatement oldest_;
    SqliteStatement fold_;
    SqliteStatement delete_raw_;
    SqliteStatement drop_hourly_;
    SqliteStatement drop_steps_;
    bool has_last_ = false;
    std::int64_t last_taken_ = 0;
    // The summary cutoff of the last drop: summaries are dropped once an
    // hour, not each cycle.
    std::int64_t dropped_before_ = 0;
};

}  // namespace kelvara
