#include "tests/historyview/history_db.h"

namespace kelvara::test {

const char HISTORY_SCHEMA_SQL[] = R"(
PRAGMA journal_mode=WAL;
PRAGMA user_version = 1;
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
)";

}  // namespace kelvara::test
