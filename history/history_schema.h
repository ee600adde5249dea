#pragma once
// The history database: what kvrecord writes and the page reads. SQLite in
// WAL mode; times are Unix seconds UTC; words are the station's temperature
// words (1/256 degree Celsius, calibrated as every output shows them).
//
// A gap on a chart is a failed reading (status != 0), two consecutive raw
// points of a sensor more than 2.5 x interval_s apart, or, in the summaries,
// a missing hour. Hours not yet folded are computed from `reading` with the
// same GROUP BY the folding uses (HISTORY_FOLD_SELECT below).

namespace kelvara {

// PRAGMA user_version of a database with this schema. Any other value (0
// included, once the file holds tables) is a database kvrecord does not know.
inline constexpr int HISTORY_USER_VERSION = 1;

inline constexpr const char* HISTORY_SCHEMA_SQL = R"sql(
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL) STRICT;
CREATE TABLE reading (
  seq INTEGER PRIMARY KEY,
  taken_unix_s INTEGER NOT NULL,
  sensor INTEGER NOT NULL CHECK (sensor BETWEEN 1 AND 8),
  word INTEGER,
  status INTEGER NOT NULL,
  CHECK ((status = 0) = (word IS NOT NULL))
) STRICT;
CREATE INDEX reading_by_sensor_time ON reading (sensor, taken_unix_s);
CREATE TABLE hourly (
  sensor INTEGER NOT NULL,
  hour_unix_s INTEGER NOT NULL,
  min_word INTEGER NOT NULL, mean_word REAL NOT NULL, max_word INTEGER NOT NULL,
  count INTEGER NOT NULL,
  failed INTEGER NOT NULL,
  PRIMARY KEY (sensor, hour_unix_s)
) STRICT;
CREATE TABLE clock_step (
  seq INTEGER PRIMARY KEY,
  from_unix_s INTEGER NOT NULL, to_unix_s INTEGER NOT NULL
) STRICT;
)sql";

// The tables a database of this schema holds, each checked at start.
inline constexpr const char* HISTORY_TABLES[] = {"meta", "reading", "hourly", "clock_step"};

// The hourly summary of raw readings, one row per sensor and hour with at
// least one good reading: what folding stores, and what a reader computes
// for hours still raw. Parameters: ?1 sensor, ?2 first second, ?3 end
// (excluded); columns as hourly's.
inline constexpr const char* HISTORY_FOLD_SELECT =
    "SELECT sensor, taken_unix_s - (taken_unix_s % 3600) AS hour, min(word), avg(word), max(word), "
    "count(word), sum(status != 0) FROM reading "
    "WHERE sensor = ?1 AND taken_unix_s >= ?2 AND taken_unix_s < ?3 "
    "GROUP BY sensor, hour HAVING count(word) > 0";

}  // namespace kelvara
