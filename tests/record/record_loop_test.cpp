// kvrecord's loop on real SQLite files: its pace, one log line per kind of
// trouble, a disk that fills (a file-size limit in a child process) and
// kills at random moments.

#include "record/record_loop.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/status_codes.h"
#include "net/server_exchange.h"
#include "tests/record/history_fixture.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using test::JUNE_2026;
using test::query_integer;
using test::query_text;

// Deletes the database and its "-wal" and "-shm" companions, so a test never starts from a history
// an earlier run left behind. A file that is not there makes std::remove fail, and that result is
// ignored.
std::string fresh_path(const std::string& name)
{
    const std::string path = test::temp_dir() + "/" + name;
    for (const char* suffix : {"", "-wal", "-shm"})
        std::remove((path + suffix).c_str());
    return path;
}

// The 60 s cycle matches the clock.advance(60) calls in the tests below. The kvserver address is
// the one the logged trouble line must name.
RecordSettings settings_for(const std::string& path)
{
    RecordSettings settings;
    settings.database = path;
    settings.retention = {1, 2};
    settings.meta = {60, "test", "Test"};
    settings.kvserver = "127.0.0.1:7323";
    settings.cycle = 60s;
    return settings;
}

// Counts the places where words occurs in text. The search goes on from at + 1, so matches may
// overlap. Each phrase the tests pass ends in "\n", so one match is one log line.
std::size_t lines_with(const std::string& text, const std::string& words)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1))
        ++count;
    return count;
}

// The flag that recorder.run watches. Its type is the one a signal handler may set, and here the
// ReadSensors callback sets it on its fifth call.
volatile std::sig_atomic_t stop_flag = 0;

// Only sensors 2 and 4 are enabled (the true entries of the mask, counted from 1). The fifth read
// sets stop_flag, so run records that fifth cycle and returns before a sixth read: rows at offsets
// 0, 60, 120, 180 and 240.
TEST(RecordLoop, ACycleEveryIntervalAndAStopWithinASlice)
{
    const std::string path = fresh_path("pace.sqlite");
    test::FakeRecordClock clock(JUNE_2026);
    std::ostringstream log;
    int calls = 0;
    stop_flag = 0;
    const ReadSensors read = [&calls](int first, int last) {
        if (++calls == 5)
            stop_flag = 1;
        return test::scripted_readings(first, last, calls);
    };
    RecordSettings settings = settings_for(path);
    settings.sensors = {false, true, false, true, false, false, false, false};
    Recorder recorder(settings, read, clock, log);
    recorder.run(stop_flag);
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(query_text(path, "SELECT group_concat((taken_unix_s - " + std::to_string(JUNE_2026) +
                                   ") || ':' || sensor, ' ') FROM (SELECT * FROM reading ORDER BY seq)"),
              "0:2 0:4 60:2 60:4 120:2 120:4 180:2 180:4 240:2 240:4");
    // Four intervals napped, each nap within a slice.
    EXPECT_GE(clock.naps_ms, 4 * 60000);
    // The upper bound allows 4 * 60 + 10 = 250 ms in all beyond the four 60 s intervals, so run
    // may overshoot an interval only by a little.
    EXPECT_LE(clock.naps_ms, 4 * 60000 + 4 * 60 + 10);
    // No trouble happened, so nothing may be logged.
    EXPECT_EQ(log.str(), "");
}

// The folder is removed, so the history cannot be opened in the first 20 cycles. The sensors are
// still read then: calls 11 to 20 are silent while nothing is recorded.
TEST(RecordLoop, EachKindOfTroubleIsLoggedOnceUntilItClears)
{
    const std::string folder = test::temp_dir() + "/later";
    ::rmdir(folder.c_str());
    const std::string path = folder + "/h.sqlite";
    test::FakeRecordClock clock(JUNE_2026);
    std::ostringstream log;
    int calls = 0;
    // kvserver silent for calls 11 to 40 and 61 to 70.
    const ReadSensors read = [&calls](int first, int last) {
        ++calls;
        // Trace of the expected log: call 11 logs "does not answer", call 41 logs "answers again",
        // and calls 61 and 71 repeat both lines. With the failure to open and the reopening, that
        // makes six lines.
        if ((calls > 10 && calls <= 40) || (calls > 60 && calls <= 70))
            return no_answer_from_kvserver(first, last);
        return test::scripted_readings(first, last, calls);
    };
    Recorder recorder(settings_for(path), read, clock, log);
    for (int i = 0; i < 20; ++i) {
        // Every cycle fails while the folder is missing, and the failure is logged only once.
        EXPECT_FALSE(recorder.cycle());
        clock.advance(60);
    }
    // With the folder back, the next cycle opens the history and logs the reopening.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    for (int i = 0; i < 80; ++i) {
        EXPECT_TRUE(recorder.cycle());
        clock.advance(60);
    }
    // Closes the history before the checks below open the file through their own connection.
    recorder.store().close();
    const std::string text = log.str();
    EXPECT_EQ(lines_with(text, "; nothing is recorded until it can be opened\n"), 1U) << text;
    EXPECT_EQ(lines_with(text, "kvrecord: the history opens again; recording goes on\n"), 1U) << text;
    EXPECT_EQ(lines_with(text, "kvrecord: kvserver 127.0.0.1:7323 does not answer; its readings are recorded as "
                               "failed (-30)\n"),
              2U)
        << text;
    EXPECT_EQ(lines_with(text, "kvrecord: kvserver answers again\n"), 2U) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << text;
    // Nothing while the history could not be opened: a gap, not made-up rows.
    EXPECT_EQ(query_integer(path, "SELECT min(taken_unix_s) FROM reading"), JUNE_2026 + 20 * 60);
    // 8 rows per cycle times 30 recorded silent cycles: calls 21 to 40 and 61 to 70. Calls 11 to
    // 20 fell in the phase when nothing was recorded.
    EXPECT_EQ(query_integer(path, "SELECT count(*) FROM reading WHERE status = -30 AND word IS NULL"), 8 * 30);
    // A failed reading stores no word: no row has a nonzero status together with a word.
    EXPECT_EQ(query_integer(path, "SELECT count(*) FROM reading WHERE status != 0 AND word IS NOT NULL"), 0);
}

// Runs body in a child process and returns its exit status (-signal when a
// signal ended it).
template <typename Body>
int in_child(Body body)
{
    // The child leaves with _exit, so it runs no atexit handlers and does not flush the stdio
    // buffers it copied from the test process.
    const pid_t child = ::fork();
    if (child == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by signal 9 gives -9. A normal exit gives its exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// The largest of the database, WAL and shm files. The full-disk test sets its file-size limit just
// above this size, so the next growth of any of the three fails.
std::int64_t largest_file(const std::string& path)
{
    std::int64_t largest = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat info {};
        if (::stat((path + suffix).c_str(), &info) == 0)
            largest = std::max<std::int64_t>(largest, info.st_size);
    }
    return largest;
}

// The README's backup, with Debian's sqlite3, of a history kvrecord holds
// open and goes on writing: a whole copy, and the recording goes on.
TEST(RecordLoop, TheSqliteBackupCopiesAHistoryInUse)
{
    // std::system returns nonzero when the shell finds no sqlite3 command.
    if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sqlite3 is not installed";
    const std::string path = fresh_path("in-use.sqlite");
    const std::string copy = fresh_path("copy.sqlite");
    test::FakeRecordClock clock(JUNE_2026);
    std::ostringstream log;
    Recorder recorder(
        settings_for(path), [](int f, int l) { return test::scripted_readings(f, l, 1); }, clock, log);
    // 100 cycles of 8 sensors give the copy its 800 rows. The one cycle after the backup brings
    // the original to 808.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(recorder.cycle());
        clock.advance(60);
    }
    // The backup runs while the recorder still holds the history open.
    ASSERT_EQ(std::system(("sqlite3 '" + path + "' '.backup " + copy + "'").c_str()), 0);
    EXPECT_TRUE(recorder.cycle());
    recorder.store().close();
    EXPECT_EQ(query_text(copy, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(query_integer(copy, "SELECT count(*) FROM reading"), 800);
    EXPECT_EQ(query_integer(path, "SELECT count(*) FROM reading"), 808);
    EXPECT_EQ(log.str(), "");
}

// The disk fills (a file-size limit, with SIGXFSZ ignored as kvrecord
// ignores it): one line, no exit, and recording again once there is room.
TEST(RecordLoop, AFullDiskIsSaidOnceAndRecordingGoesOnWhenThereIsRoom)
{
    const std::string path = fresh_path("full.sqlite");
    const std::string log_path = test::temp_dir() + "/full.log";
    // The file-size limit and the ignored SIGXFSZ last for the rest of a process, so the whole run
    // happens in a child. The parent sees only the exit status and the log file the child writes.
    const int status = in_child([&] {
        // Left at its default, SIGXFSZ ends the process on the first write past the limit.
        // Ignored, that write fails with EFBIG instead.
        std::signal(SIGXFSZ, SIG_IGN);
        test::FakeRecordClock clock(JUNE_2026);
        std::ostringstream log;
        Recorder recorder(
            settings_for(path), [](int f, int l) { return test::scripted_readings(f, l, 1); }, clock, log);
        for (int i = 0; i < 20; ++i) {
            recorder.cycle();
            clock.advance(60);
        }
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlim_t hard = limit.rlim_max;
        // Only the soft limit is lowered, to 4096 bytes above the largest file. The saved hard
        // limit lets the child raise it back later.
        limit.rlim_cur = static_cast<rlim_t>(largest_file(path) + 4096);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        int failed = 0;
        // Over these 3000 cycles the writes reach the limit and fail. The log must still hold a
        // single line about it.
        for (int i = 0; i < 3000; ++i) {
            failed += recorder.cycle() ? 0 : 1;
            clock.advance(60);
        }
        limit.rlim_cur = hard;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        int stored = 0;
        for (int i = 0; i < 10; ++i) {
            stored += recorder.cycle() ? 1 : 0;
            clock.advance(60);
        }
        recorder.store().close();
        std::ofstream(log_path) << log.str();
        ::_exit(failed > 0 && stored == 10 ? 0 : 3);
    });
    EXPECT_EQ(status, 0);
    const std::string text = test::read_whole_file(log_path);
    EXPECT_EQ(lines_with(text, "; readings are lost until it can be written again\n"), 1U) << text;
    EXPECT_EQ(lines_with(text, "kvrecord: the history is written again; recording goes on\n"), 1U) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    EXPECT_EQ(query_text(path, "PRAGMA integrity_check"), "ok");
    // The last ten cycles start at 20 + 3000 = 3020 minutes after the start. Ten cycles of 8
    // sensors make 80 rows.
    EXPECT_EQ(query_integer(path, "SELECT count(*) FROM reading WHERE taken_unix_s >= " +
                                      std::to_string(JUNE_2026 + 3020 * 60)),
              80);
}

// A child records as fast as it can (folding included) and is killed at a
// random moment, five times: each time the file opens as a good history,
// every cycle it committed is there, and at most the one in flight is not.
TEST(RecordLoop, KilledAtAnyMomentTheHistoryOpensWithAtMostTheReadingInFlightLost)
{
    const std::string path = fresh_path("killed.sqlite");
    // The last cycle the child knows it committed, shared with this process.
    auto* committed = static_cast<std::int64_t*>(
        ::mmap(nullptr, sizeof(std::int64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(committed, MAP_FAILED);
    std::mt19937 random(std::random_device{}());
    // Each round starts its clock one cycle after the last stored row, so the times in the file
    // keep rising from round to round.
    std::int64_t start = JUNE_2026;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        *committed = 0;
        const pid_t child = ::fork();
        if (child == 0) {
            test::FakeRecordClock clock(start);
            std::ostringstream log;
            int call = 0;
            Recorder recorder(
                settings_for(path), [&call](int f, int l) { return test::scripted_readings(f, l, ++call); }, clock,
                log);
            // The loop never ends; only the kill stops it. committed is set only after cycle()
            // returns true, so it never names a cycle that was not committed.
            for (;;) {
                const std::int64_t taken = clock.unix_now();
                if (recorder.cycle())
                    *committed = taken;
                clock.advance(60);
            }
        }
        // A random kill time between 150 and 600 ms, so the five rounds are likely to hit the
        // child at different steps of a cycle.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(150, 600)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_GT(*committed, 0) << "the child recorded nothing before the kill";

        HistoryStore store;
        // The history is opened as the recorder opens it. It must open, and moved_to must stay
        // empty.
        const HistoryOpening opening = store.open(path, JUNE_2026);
        EXPECT_TRUE(opening.opened) << opening.problem;
        EXPECT_EQ(opening.moved_to, "");
        store.close();
        EXPECT_EQ(query_text(path, "PRAGMA integrity_check"), "ok");
        const std::int64_t last = query_integer(path, "SELECT taken_unix_s FROM reading ORDER BY seq DESC LIMIT 1");
        EXPECT_GE(last, *committed);
        // The last row may be one cycle, 60 s, past committed: a cycle that committed just before
        // the kill, before the child could note it.
        EXPECT_LE(last, *committed + 60);
        // The last cycle is whole: every sensor, or none.
        EXPECT_EQ(query_integer(path, "SELECT count(*) FROM reading WHERE taken_unix_s = " + std::to_string(last)), 8);
        // The next child carries on one cycle after the last row found.
        start = last + 60;
    }
    ::munmap(committed, sizeof(std::int64_t));
}

}  // namespace
}  // namespace kelvara
