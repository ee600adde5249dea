// The page's reader of the history: read-only, one consistent view per
// request while the recorder writes, and nothing it could write with, also
// as a user who may only read the files.

#include "historyview/history_query.h"

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/historyview/history_db.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

constexpr std::int64_t T0 = 1796083200;

int raw_count(HistoryReader& reader)
{
    int rows = 0;
    reader.each_raw(1, 0, INT64_MAX, 1000000, [&](const RawReading&) { ++rows; });
    return rows;
}

// Rows a writer adds while a reader is inside its request stay out of that
// request: every query of one request sees the database as it first read it.
TEST(HistoryReader, OneRequestSeesOneStateWhileTheRecorderWrites)
{
    test::HistoryDb db(test::temp_dir() + "/busy.sqlite");
    db.celsius(T0, 1, 20.0);
    std::string problem;
    auto reader = HistoryReader::open(db.path(), problem);
    ASSERT_NE(reader, nullptr) << problem;
    EXPECT_EQ(raw_count(*reader), 1);
    // The writer is not kept waiting by the reader (write-ahead log).
    db.celsius(T0 + 60, 1, 21.0);
    db.hour(1, T0 - 3600, 5000, 5000, 5000, 1);
    EXPECT_EQ(raw_count(*reader), 1);
    int hours = 0;
    reader->each_hour(1, 0, INT64_MAX, 100, [&](const HourSummary&) { ++hours; });
    EXPECT_EQ(hours, 1);  // the raw hour alone, not the summary written since
    // The next request sees everything.
    auto next = HistoryReader::open(db.path(), problem);
    ASSERT_NE(next, nullptr) << problem;
    EXPECT_EQ(raw_count(*next), 2);
}

TEST(HistoryReader, CannotWrite)
{
    test::HistoryDb db(test::temp_dir() + "/locked.sqlite");
    std::string problem;
    std::optional<HistoryDatabase> handle = HistoryDatabase::open_read_only(db.path(), problem);
    ASSERT_TRUE(handle.has_value()) << problem;
    EXPECT_FALSE(
        handle->execute("INSERT INTO reading (taken_unix_s, sensor, word, status) VALUES (1, 1, 1, 0)", problem));
    EXPECT_NE(problem.find("readonly"), std::string::npos) << problem;
}

TEST(HistoryReader, MissingFileIsNotCreated)
{
    const std::string path = test::temp_dir() + "/none.sqlite";
    std::string problem;
    EXPECT_EQ(HistoryReader::open(path, problem), nullptr);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(HistoryReader, UnknownLayoutIsRefused)
{
    test::HistoryDb db(test::temp_dir() + "/future.sqlite");
    db.execute("PRAGMA user_version = 2");
    std::string problem;
    EXPECT_EQ(HistoryReader::open(db.path(), problem), nullptr);
    EXPECT_EQ(problem, "unknown layout 2");
}

// What a child reads, as its exit status: the readings it counted in one
// request, before and after the parent wrote (two bytes: 10 * before +
// after), or 99 when it could not read at all, 98 when it could write.
int child_reads(const std::string& path, int to_parent, int from_parent, bool drop_rights)
{
    if (drop_rights && (::setgid(65534) != 0 || ::setuid(65534) != 0))
        return 97;
    // A system temporary folder nobody cannot pass: nothing to learn here.
    if (::access(path.c_str(), R_OK) != 0)
        return 95;
    std::string problem;
    auto reader = HistoryReader::open(path, problem);
    if (reader == nullptr)
        return 99;
    const int before = raw_count(*reader);
    char byte = 0;
    if (::write(to_parent, "r", 1) != 1 || ::read(from_parent, &byte, 1) != 1)
        return 96;
    const int after = raw_count(*reader);
    std::optional<HistoryDatabase> handle = HistoryDatabase::open_read_only(path, problem);
    if (handle && handle->execute("DELETE FROM reading", problem))
        return 98;
    return 10 * before + after;
}

// The web server's user may read the recorder's files and nothing more:
// the database and its write-ahead files readable only (0444), the folder
// not writable. The reader reads one consistent state while the recorder
// writes. As root, the reader drops to nobody first, since root passes
// every permission check.
TEST(HistoryReader, ReadsFilesItMayNotWriteWhileTheRecorderWrites)
{
    const std::string folder = test::temp_dir() + "/shared";
    std::filesystem::create_directory(folder);
    test::HistoryDb db(folder + "/history.sqlite");
    db.celsius(T0, 1, 20.0);
    db.celsius(T0 + 60, 1, 20.5);
    // The recorder keeps its write-ahead files while it runs: they exist
    // for the reader to use.
    for (const char* suffix : {"", "-wal", "-shm"})
        ASSERT_EQ(::chmod((db.path() + suffix).c_str(), 0444), 0) << suffix;
    const bool root = ::geteuid() == 0;
    // Nobody must reach the folder: this test's own temporary folder is
    // private until now (only it is opened up, never a folder above it).
    if (root)
        ::chmod(test::temp_dir().c_str(), 0711);
    ::chmod(folder.c_str(), 0555);
    int up[2], down[2];
    ASSERT_EQ(::pipe(up), 0);
    ASSERT_EQ(::pipe(down), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(child_reads(db.path(), up[1], down[0], root));
    char byte = 0;
    ASSERT_EQ(::read(up[0], &byte, 1), 1);
    db.celsius(T0 + 120, 1, 21.0);  // the recorder writes through its open files
    ASSERT_EQ(::write(down[1], "w", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(folder.c_str(), 0700);
    ::chmod(test::temp_dir().c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 95)
        GTEST_SKIP() << "nobody cannot reach " << folder;
    EXPECT_EQ(WEXITSTATUS(status), 22) << (root ? "as nobody" : "as this user");
    for (int fd : {up[0], up[1], down[0], down[1]})
        ::close(fd);
}

}  // namespace
}  // namespace kelvara
