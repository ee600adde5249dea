/*
 * Tests read_settings_file's size bound and its checks on the kind of file, and the wording of
 * size_in_words. The first test builds real files, a FIFO and symlinks under the test temp dir and
 * reads each with a 100-byte bound. It then compares the SettingsFile fields read, missing,
 * problem and text with the expected values. The /proc tests use files that report 0 bytes yet
 * hold more, showing that the bound limits the bytes actually read, not the size the file reports.
 */
#include "common/settings_file.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/test_env.h"

namespace kelvara {
namespace {

// Writes `bytes` copies of 'x' to a file under the temp dir and returns its path; the ofstream
// temporary is closed at the end of the statement, so the file is complete before the path is
// used.
std::string file_of(const std::string& name, std::size_t bytes)
{
    const std::string path = test::temp_dir() + "/" + name;
    std::ofstream(path) << std::string(bytes, 'x');
    return path;
}

// Expected outcome for one path: read and missing are never both true here, and problem is the
// exact message, empty whenever the file is read.
struct KindCase {
    std::string path;
    bool read;
    bool missing;
    std::string problem;
};

TEST(SettingsFile, OnlyARegularFileWithinTheBoundIsRead)
{
    const std::string folder = test::temp_dir() + "/kinds";
    ::mkdir(folder.c_str(), 0700);
    const std::string fifo = folder + "/fifo";
    ::mkfifo(fifo.c_str(), 0600);
    const std::string link_to_fifo = folder + "/to-fifo";
    // ASSERT stops the test if a link cannot be made, since several cases below are judged through
    // these links.
    ASSERT_EQ(::symlink(fifo.c_str(), link_to_fifo.c_str()), 0);
    // "exact" holds 100 bytes, equal to the bound, so it is read; "over" at 101 bytes is one byte
    // past and refused. Links are followed, so each link case gets its target's result, and a
    // dangling link counts as missing.
    const std::string exact = file_of("exact", 100);
    const std::string link_to_exact = folder + "/to-exact";
    ASSERT_EQ(::symlink(exact.c_str(), link_to_exact.c_str()), 0);
    const std::string dangling = folder + "/dangling";
    ASSERT_EQ(::symlink((folder + "/nothing").c_str(), dangling.c_str()), 0);

    const KindCase cases[] = {
        {exact, true, false, ""},
        {link_to_exact, true, false, ""},
        {file_of("empty", 0), true, false, ""},
        {file_of("over", 101), false, false, "is larger than 100 bytes"},
        {folder, false, false, "is a directory"},
        {fifo, false, false, "is not a regular file"},
        {link_to_fifo, false, false, "is not a regular file"},
        {"/dev/zero", false, false, "is not a regular file"},
        {"/dev/null", false, false, "is not a regular file"},
        {folder + "/nothing", false, true, "cannot be read: No such file or directory"},
        {dangling, false, true, "cannot be read: No such file or directory"},
    };
    for (const KindCase& c : cases) {
        const SettingsFile file = read_settings_file(c.path, 100);
        EXPECT_EQ(file.read, c.read) << c.path;
        EXPECT_EQ(file.missing, c.missing) << c.path;
        EXPECT_EQ(file.problem, c.problem) << c.path;
        if (c.read) {
            // The text is compared with the file read by other means, so a truncated or padded
            // result fails; the empty file must give "".
            EXPECT_EQ(file.text, test::read_whole_file(c.path)) << c.path;
        }
    }
}

TEST(SettingsFile, AFileThatSaysItIsEmptyIsStillReadOnlyToItsBound)
{
    // /proc files say 0 bytes and hold more: the read itself is bounded.
    const SettingsFile small = read_settings_file("/proc/self/status", 10);
    EXPECT_FALSE(small.read);
    EXPECT_EQ(small.problem, "is larger than 10 bytes");
    // With a 1 MiB bound the same file fits, so the refusal at 10 bytes comes from the bound
    // alone.
    EXPECT_TRUE(read_settings_file("/proc/self/status", MIB).read);
}

// A file longer than it says is read whole, past the first buffer, up to
// its bound and no further: /proc/self/smaps says 0 bytes and holds tens of
// thousands, ending with a whole line.
TEST(SettingsFile, AFileLongerThanItSaysIsReadWhole)
{
    const SettingsFile whole = read_settings_file("/proc/self/smaps", MIB);
    ASSERT_TRUE(whole.read) << whole.problem;
    EXPECT_GT(whole.text.size(), 16384U);
    EXPECT_EQ(whole.text.back(), '\n');
    // A final newline and no NUL byte show that the text is the file's real content, with no
    // zero-filled gap between reads.
    EXPECT_EQ(whole.text.find('\0'), std::string::npos);
    // A bound below the file's length gives a refusal, never a truncated text.
    const SettingsFile bounded = read_settings_file("/proc/self/smaps", 10000);
    EXPECT_FALSE(bounded.read);
    EXPECT_EQ(bounded.problem, "is larger than 10000 bytes");
}

TEST(SettingsFile, SizesAreSaidInWords)
{
    // Only an exact whole number of MiB is said in MiB; 1048577, one byte over, stays in bytes.
    EXPECT_EQ(size_in_words(MIB), "1 MiB");
    EXPECT_EQ(size_in_words(4096), "4096 bytes");
    EXPECT_EQ(size_in_words(MIB + 1), "1048577 bytes");
}

}  // namespace
}  // namespace kelvara
