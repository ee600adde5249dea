// The history file itself: what a cycle stores, folding into hours with an
// injected clock (days in seconds), a clock that steps back, and files that
// are not a history moved aside, never deleted.

#include "history/history_store.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "history/history_schema.h"
#include "record/record_loop.h"
#include "tests/record/history_fixture.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

using test::JUNE_2026;
using test::query_integer;
using test::query_text;

// Every one of the SENSOR_COUNT slots fitted, so record stores a row for each sensor the readings
// carry.
constexpr std::array<bool, SENSOR_COUNT> ALL{true, true, true, true, true, true, true, true};
constexpr std::int64_t HOUR = 3600;
constexpr std::int64_t DAY = 86400;

// Deletes the database and its -wal and -shm companions first, so rows or a log left by an earlier
// run cannot leak into this one; std::remove on a missing file just fails and is ignored.
std::string fresh_path(const std::string& name)
{
    const std::string path = test::temp_dir() + "/" + name;
    for (const char* suffix : {"", "-wal", "-shm"})
        std::remove((path + suffix).c_str());
    return path;
}

// Sensors 2 and 3 carry a word of 0 but a failing status, and their stored rows must show NULL for
// the word, not 0; sensor 4 has a word but is left out through fitted.
TEST(HistoryStore, AFailedReadingIsStoredWithItsStatusAndNoWord)
{
    const std::string path = fresh_path("failed.sqlite");
    HistoryStore store;
    ASSERT_TRUE(store.open(path, JUNE_2026).opened);
    Readings readings = Readings::of_range(1, 4);
    readings.word = {5504, 0, 0, -640};
    readings.status = {0, -13, -30, 0};
    // Starts true so the EXPECT_FALSE below proves record wrote it: the first reading in a new
    // file is no step back.
    bool stepped = true;
    std::array<bool, SENSOR_COUNT> fitted = ALL;
    fitted[3] = false;  // sensor 4 is not fitted: not recorded
    ASSERT_EQ(store.record(readings, fitted, JUNE_2026, stepped), SQLITE_OK);
    EXPECT_FALSE(stepped);
    store.close();
    // The subquery orders by seq so group_concat joins the rows in the order they were stored.
    EXPECT_EQ(query_text(path, "SELECT group_concat(sensor || ':' || ifnull(word, 'NULL') || ':' || status, ' ') "
                               "FROM (SELECT * FROM reading ORDER BY seq)"),
              "1:5504:0 2:NULL:-13 3:NULL:-30");
    // WAL mode and the schema version are both set up by open on a new file.
    EXPECT_EQ(query_text(path, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(query_integer(path, "PRAGMA user_version"), HISTORY_USER_VERSION);
}

// A reader with read access only (the page, as the web server's user) can
// open a WAL database only while its -wal and -shm files exist.
TEST(HistoryStore, TheLogFilesStayForReadersAfterTheWriterCloses)
{
    const std::string path = fresh_path("kept.sqlite");
    {
        // The store lives in the inner block so its destructor has closed the writer before the
        // files are looked at.
        HistoryStore store;
        ASSERT_TRUE(store.open(path, JUNE_2026).opened);
        bool stepped = false;
        ASSERT_EQ(store.record(test::scripted_readings(1, 8, 1), ALL, JUNE_2026, stepped), SQLITE_OK);
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        struct stat info {};
        // stat returns 0 only when the file exists; the suffix is printed to tell which one is
        // absent.
        EXPECT_EQ(::stat((path + suffix).c_str(), &info), 0) << suffix;
    }
    EXPECT_EQ(query_integer(path, "SELECT count(*) FROM reading"), 8);
}

TEST(HistoryStore, TheBrokenNameCarriesTheUtcTime)
{
    // 13 h 5 min 9 s after midnight gives 130509 in the name, with Z for UTC.
    EXPECT_EQ(broken_history_name("/var/lib/kelvara/history.sqlite", JUNE_2026 + 13 * HOUR + 5 * 60 + 9),
              "/var/lib/kelvara/history.sqlite.broken-20260601T130509Z");
}

// Records every sensor each minute from start for seconds, through the loop
// that kvrecord runs.
void record_for(Recorder& recorder, test::FakeRecordClock& clock, std::int64_t seconds)
{
    // One cycle per 60 s advance of the fake clock, so a day is 1440 cycles; an ASSERT failure
    // returns only from this helper, and the test goes on with what was recorded so far.
    for (std::int64_t t = 0; t < seconds; t += 60) {
        ASSERT_TRUE(recorder.cycle());
        clock.advance(60);
    }
}

RecordSettings settings_for(const std::string& path, int raw_days, int summary_days)
{
    RecordSettings settings;
    settings.database = path;
    // Raw readings are kept raw_days and hourly summaries summary_days; small values let a few
    // fake days cross both cutoffs.
    settings.retention = {raw_days, summary_days};
    settings.meta = {60, "test", "Test"};
    settings.kvserver = "127.0.0.1:7323";
    settings.cycle = std::chrono::seconds(60);
    return settings;
}

ReadSensors scripted()
{
    // The mutable counter makes each call one cycle later: the first cycle is call 1, so sensor 3
    // fails on cycles 5, 10, 15 and so on.
    return [call = 0](int first, int last) mutable { return test::scripted_readings(first, last, ++call); };
}

TEST(HistoryStore, DaysOfRecordingFoldIntoHoursAndOldHoursGo)
{
    // One day raw and two days of summaries, over three recorded days, puts both cutoffs inside
    // the file.
    const std::string path = fresh_path("days.sqlite");
    test::FakeRecordClock clock(JUNE_2026);
    std::ostringstream log;
    Recorder recorder(settings_for(path, 1, 2), scripted(), clock, log);
    record_for(recorder, clock, 1 * DAY);
    // What a reader computes for an hour still raw is what folding keeps.
    const std::string probe = std::string("WITH t (s, h, min_word, mean_word, max_word, count, failed) AS (") +
                              HISTORY_FOLD_SELECT + ") SELECT count || ' ' || failed FROM t";
    // Indexed by sensor - 1; slot 0 is left unused.
    std::string raw_summary[3];
    for (int sensor = 2; sensor <= 3; ++sensor) {
        std::string sql = probe;
        // query_text cannot bind parameters, so ?1 to ?3 are replaced by the sensor and the hour's
        // bounds as literal numbers.
        sql.replace(sql.find("?1"), 2, std::to_string(sensor));
        sql.replace(sql.find("?2"), 2, std::to_string(JUNE_2026 + 5 * HOUR));
        sql.replace(sql.find("?3"), 2, std::to_string(JUNE_2026 + 6 * HOUR));
        raw_summary[sensor - 1] = query_text(path, sql);
    }
    // Hour 5 covers minutes 300 to 359, cycles 301 to 360: sensor 2 never fails, while sensor 3
    // fails on the 12 multiples of 5 among them, leaving 48 counted.
    EXPECT_EQ(raw_summary[1], "60 0");
    EXPECT_EQ(raw_summary[2], "48 12");
    record_for(recorder, clock, 2 * DAY);
    recorder.store().close();

    const std::int64_t last = query_integer(path, "SELECT taken_unix_s FROM reading ORDER BY seq DESC LIMIT 1");
    // The loop advances the clock after its last cycle, so the last reading is stamped one minute
    // before three days.
    EXPECT_EQ(last, JUNE_2026 + 3 * DAY - 60);
    // Raw readings: the last day, from the hour the cutoff falls in.
    EXPECT_EQ(query_integer(path, "SELECT min(taken_unix_s) FROM reading"), JUNE_2026 + 2 * DAY - HOUR);
    // The raw cutoff is last - 1 day = JUNE_2026 + 2 days - 60, inside the hour that starts one
    // hour before day 2; that hour and day 2's 24 hours stay raw, 60 readings each for 8 sensors,
    // 12000 rows.
    EXPECT_EQ(query_integer(path, "SELECT count(*) FROM reading"), 8 * (24 + 1) * 60);
    // Summaries: two days back from the last reading, each hour of each sensor.
    EXPECT_EQ(query_integer(path, "SELECT min(hour_unix_s) FROM hourly"), JUNE_2026 + DAY - HOUR);
    // The summary cutoff, two days before the last reading, lies in the hour starting JUNE_2026 +
    // 1 day - 1 h; the newest folded hour is the one just before the raw window, so 24 hours each
    // for 8 sensors.
    EXPECT_EQ(query_integer(path, "SELECT max(hour_unix_s) FROM hourly"), JUNE_2026 + 2 * DAY - 2 * HOUR);
    EXPECT_EQ(query_integer(path, "SELECT count(*) FROM hourly"), 8 * 24);
    // count leaves out failed readings, so each summarised hour must account for all 60 cycles.
    EXPECT_EQ(query_integer(path, "SELECT count(*) FROM hourly WHERE count != 60 - failed"), 0);
    EXPECT_EQ(query_integer(path, "SELECT sum(failed) FROM hourly WHERE sensor != 3"), 0);
    EXPECT_EQ(query_text(path, "PRAGMA integrity_check"), "ok");
    // No clock step and no error, so nothing is logged over three days.
    EXPECT_EQ(log.str(), "");
}

TEST(HistoryStore, AFoldedHourHoldsWhatItsRawReadingsSaid)
{
    const std::string path = fresh_path("same.sqlite");
    test::FakeRecordClock clock(JUNE_2026);
    std::ostringstream log;
    // Thirty days of summaries keep every folded hour, so the hour compared below cannot have been
    // dropped.
    Recorder recorder(settings_for(path, 1, 30), scripted(), clock, log);
    record_for(recorder, clock, 6 * HOUR);
    // The mean is compared to six decimal places, and the same columns are read from the fold
    // query and from the stored hourly row.
    const std::string columns = "min_word || ' ' || round(mean_word, 6) || ' ' || max_word || ' ' || count || ' ' || "
                                "failed";
    std::vector<std::string> before;
    for (int sensor : {1, 3, 8}) {
        std::string sql = std::string("WITH t (s, h, min_word, mean_word, max_word, count, failed) AS (") +
                          HISTORY_FOLD_SELECT + ") SELECT " + columns + " FROM t";
        for (const auto& [name, value] :
             {std::pair{"?1", std::to_string(sensor)}, std::pair{"?2", std::to_string(JUNE_2026 + 2 * HOUR)},
              std::pair{"?3", std::to_string(JUNE_2026 + 3 * HOUR)}})
            sql.replace(sql.find(name), 2, value);
        // Taken while hour 2 is still raw, before the extra day pushes it past the raw cutoff.
        before.push_back(query_text(path, sql));
    }
    record_for(recorder, clock, 1 * DAY);
    recorder.store().close();
    std::vector<std::string> after;
    for (int sensor : {1, 3, 8})
        after.push_back(query_text(path, "SELECT " + columns + " FROM hourly WHERE sensor = " + std::to_string(sensor) +
                                             " AND hour_unix_s = " + std::to_string(JUNE_2026 + 2 * HOUR)));
    EXPECT_EQ(after, before);
    // Guards against both sides being "(none)", which would compare equal without any hour being
    // folded.
    EXPECT_NE(before[0], "(none)");
    // No raw reading before hour 3 is left, so the compared values can only have come from the
    // hourly row.
    EXPECT_EQ(query_integer(path, "SELECT count(*) FROM reading WHERE taken_unix_s < " +
                                      std::to_string(JUNE_2026 + 3 * HOUR)),
              0);
}

// A clock that was a year ahead steps back: the order stays by seq, the step
// is noted once, and the hours stamped in the future are not folded while
// the true time has not passed them.
TEST(HistoryStore, AClockStepBackIsNotedOnceAndFoldsNothingEarly)
{
    const std::string path = fresh_path("step.sqlite");
    const std::int64_t ahead = JUNE_2026 + 365 * DAY;
    // The fake clock starts a year ahead; its steady time and wall time both move forward from
    // there.
    test::FakeRecordClock clock(ahead);
    std::ostringstream log;
    Recorder recorder(settings_for(path, 1, 30), scripted(), clock, log);
    record_for(recorder, clock, 3 * HOUR);
    // set_wall moves only the wall clock back; the steady clock keeps running forward.
    clock.set_wall(JUNE_2026);
    record_for(recorder, clock, 2 * DAY);
    recorder.store().close();

    EXPECT_EQ(query_integer(path, "SELECT count(*) FROM clock_step"), 1);
    // from is the last reading stamped before the step, ahead + 3 h - 60, since the clock had
    // already moved past it; to is the first reading after.
    EXPECT_EQ(query_text(path, "SELECT from_unix_s || ' ' || to_unix_s FROM clock_step"),
              std::to_string(ahead + 3 * HOUR - 60) + " " + std::to_string(JUNE_2026));
    // Three hours of 60 cycles with 8 sensors stored 1440 rows before the step, so the row tied to
    // it is 1441.
    EXPECT_EQ(query_integer(path, "SELECT seq FROM clock_step"), 3 * 60 * 8 + 1);
    // The year-ahead readings are still raw, all of them.
    EXPECT_EQ(query_integer(path, "SELECT count(*) FROM reading WHERE taken_unix_s >= " + std::to_string(ahead)),
              3 * 60 * 8);
    // No hour at or after ahead is summarised; the true-time day folds 23 hours: its last reading
    // is JUNE_2026 + 2 days - 60, the raw cutoff a day earlier lies in the hour starting at
    // JUNE_2026 + 1 day - 1 h, and only the 23 hours before that are summarised for 8 sensors.
    EXPECT_EQ(query_integer(path, "SELECT count(*) FROM hourly WHERE hour_unix_s >= " + std::to_string(ahead)), 0);
    // The true time's first day is folded.
    EXPECT_EQ(query_integer(path, "SELECT count(*) FROM hourly"), 8 * 23);
    const std::string text = log.str();
    // One line, although 2880 cycles follow the step.
    EXPECT_EQ(text, "kvrecord: the clock went back, to " + std::to_string(JUNE_2026) +
                        "; readings keep their order and the step is noted in the history\n");
}

// A step back past the cutoff brings readings into hours already folded:
// they are merged into those hours' summaries, not lost nor refused.
TEST(HistoryStore, ReadingsOfAnHourAlreadyFoldedAreMergedIntoIt)
{
    const std::string path = fresh_path("merge.sqlite");
    test::FakeRecordClock clock(JUNE_2026);
    std::ostringstream log;
    Recorder recorder(settings_for(path, 1, 30), scripted(), clock, log);
    record_for(recorder, clock, 3 * DAY);
    // Sensor 1 never fails, so its folded hour counts all 60 readings.
    ASSERT_EQ(query_integer(path, "SELECT count FROM hourly WHERE sensor = 1 AND hour_unix_s = " +
                                      std::to_string(JUNE_2026 + DAY)),
              60);
    // Back to the start of day 1, an hour the first pass has already folded.
    clock.set_wall(JUNE_2026 + DAY);
    record_for(recorder, clock, 3 * DAY);
    recorder.store().close();
    // Sensor 3 in this hour: the first pass ran cycles 1441 to 1500, the second 4321 to 4380; each
    // run of 60 has 12 multiples of 5, so 48 + 48 are counted and 12 + 12 failed.
    EXPECT_EQ(query_text(path, "SELECT count || ' ' || failed FROM hourly WHERE sensor = 3 AND hour_unix_s = " +
                                   std::to_string(JUNE_2026 + DAY)),
              "96 24");
    // Every hour of day 1 now holds both passes, two times 60 readings, whether they succeeded or
    // failed.
    EXPECT_EQ(query_integer(
                  path, "SELECT count(*) FROM hourly WHERE hour_unix_s >= " + std::to_string(JUNE_2026 + DAY) +
                            " AND hour_unix_s < " + std::to_string(JUNE_2026 + 2 * DAY) + " AND count + failed != 120"),
              0);
    EXPECT_EQ(query_text(path, "PRAGMA integrity_check"), "ok");
}

// Builders of files that are not a history this program knows.
void write_text(const std::string& path, const std::string& text)
{
    // The temporary stream writes and closes at the end of the statement, so the file is complete
    // before the caller goes on.
    std::ofstream(path, std::ios::binary) << text;
}

// sqlite3_open creates the file when it is absent; an ASSERT here returns only from this helper,
// and the calling test goes on with the failure recorded.
void run_sql(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// A good history with many rows, then one of its pages overwritten.
void damage_history(const std::string& path)
{
    {
        // 500 cycles of 8 sensors give 4000 rows, enough pages for the overwrite below to land
        // inside the data; the store is closed before the file is touched.
        HistoryStore store;
        ASSERT_TRUE(store.open(path, JUNE_2026).opened);
        bool stepped = false;
        for (int i = 0; i < 500; ++i)
            ASSERT_EQ(store.record(test::scripted_readings(1, 8, i), ALL, JUNE_2026 + i * 60, stepped), SQLITE_OK);
        store.close();
    }
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // Pages 4 to 6, headers and all.
    file.seekp(3 * 4096);
    // With 4096-byte pages, offset 3 * 4096 starts the fourth page, and 12288 bytes of one
    // repeated value cover three pages.
    const std::string garbage(3 * 4096, '\x5a');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

TEST(HistoryStore, AFileThatIsNotAKnownHistoryIsMovedAsideAndANewOneBegun)
{
    // Each case builds a different kind of bad file and gives the start of the reason the log must
    // give; the damaged page gives none, so only the path prefix is checked for it.
    const struct {
        const char* name;
        void (*make)(const std::string& path);
        const char* reason;
    } cases[] = {
        {"text", [](const std::string& p) { write_text(p, std::string(5000, 'x') + "not a database\n"); },
         "is not an SQLite database"},
        {"version 7", [](const std::string& p) { run_sql(p, "CREATE TABLE t (a); PRAGMA user_version = 7;"); },
         "holds user_version 7, not the history's 1"},
        {"unknown tables", [](const std::string& p) { run_sql(p, "CREATE TABLE readings (a);"); },
         "holds user_version 0, not the history's 1"},
        {"a table missing",
         [](const std::string& p) {
             // meta and reading exist and user_version is right, so only the missing hourly table
             // is wrong.
             run_sql(p, "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL) STRICT; CREATE TABLE reading "
                        "(seq INTEGER PRIMARY KEY); PRAGMA user_version = 1;");
         },
         "has no table hourly"},
        {"a damaged page", damage_history, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fresh_path("broken.sqlite");
        c.make(path);
        // Taken before the recorder runs, to prove the moved file holds the same bytes.
        const std::string before = test::read_whole_file(path);
        ASSERT_FALSE(before.empty());
        // 7 h after midnight names the moved file T070000Z; a leftover from an earlier run is
        // deleted so that name is free.
        const std::int64_t now = JUNE_2026 + 7 * HOUR;
        const std::string aside = path + ".broken-20260601T070000Z";
        std::remove(aside.c_str());
        test::FakeRecordClock clock(now);
        std::ostringstream log;
        Recorder recorder(settings_for(path, 8, 400), scripted(), clock, log);
        // Two cycles leave 16 rows, 8 sensors each, in the new file, and the second cycle moves
        // nothing again.
        ASSERT_TRUE(recorder.cycle());
        ASSERT_TRUE(recorder.cycle());
        recorder.store().close();
        // Kept whole, beside the new history.
        EXPECT_TRUE(test::read_whole_file(aside) == before);
        EXPECT_EQ(query_integer(path, "PRAGMA user_version"), HISTORY_USER_VERSION);
        EXPECT_EQ(query_integer(path, "SELECT count(*) FROM reading"), 16);
        EXPECT_EQ(query_text(path, "SELECT value FROM meta WHERE key = 'interval_s'"), "60");
        const std::string text = log.str();
        // Position 0: the log begins with this reason; a single newline means the move is told in
        // one line.
        EXPECT_EQ(text.find("kvrecord: " + path + " " + c.reason), 0U) << text;
        EXPECT_NE(text.find(": moved aside to " + aside + ", a new history begins\n"), std::string::npos) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        // Frees the name for the next case, which uses the same path and time.
        std::remove(aside.c_str());
    }
}

// A second broken file within the same second does not overwrite the first.
TEST(HistoryStore, TwoBrokenFilesInOneSecondAreBothKept)
{
    const std::string path = fresh_path("twice.sqlite");
    // Both opens use the same unix second, so the second move finds this name taken and must use
    // it with .2 appended.
    const std::string aside = broken_history_name(path, JUNE_2026);
    std::remove(aside.c_str());
    std::remove((aside + ".2").c_str());
    for (const char* text : {"first broken file", "second broken file"}) {
        // 4096 dashes and then the text is not an SQLite file, so open moves it aside.
        write_text(path, std::string(4096, '-') + text);
        HistoryStore store;
        // The store closes at the end of each pass, before the path is overwritten.
        ASSERT_TRUE(store.open(path, JUNE_2026).opened);
    }
    EXPECT_NE(test::read_whole_file(aside).find("first broken file"), std::string::npos);
    EXPECT_NE(test::read_whole_file(aside + ".2").find("second broken file"), std::string::npos);
}

}  // namespace
}  // namespace kelvara
