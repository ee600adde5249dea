// kvprobe run as a process: its exit status and the verdict it ends with.

#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

using test::ScopedEnv;

struct ProgramRun {
    std::optional<int> status;  // nothing: killed after the time limit, or died of a signal
    std::string out;
    std::string err;
};

// Runs kvprobe with args in this process's environment, for at most 10 s.
ProgramRun run_kvprobe(const std::vector<std::string>& args)
{
    test::ChildCommand command;
    command.argv = {test::bin_dir() + "/kvprobe"};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.env = test::current_environment();
    const test::ChildResult result = test::run_child(command, std::chrono::seconds(10));
    ProgramRun run;
    if (result.exit_status >= 0 && !result.timed_out)
        run.status = result.exit_status;
    run.out = result.out;
    run.err = result.err;
    return run;
}

std::string last_line(const std::string& text)
{
    if (text.empty())
        return {};
    std::string trimmed = text.substr(0, text.size() - 1);
    return trimmed.substr(trimmed.rfind('\n') + 1);
}

TEST(KvprobeProcess, ExitStatusAndVerdict)
{
    struct Case {
        const char* device;
        std::vector<std::string> args;
        int status;
        std::string out_last;   // the last line of standard output
        std::string err_first;  // the start of standard error
    } cases[] = {
        {"sim:21.5,-,nak", {}, 0, "Verdict: the port works and 1 chip answers (sensor 1).", ""},
        {"/nonexistent", {}, 1, "Verdict: COM3 cannot be opened: no such device.", ""},
        {"sim:21.5", {"-com", "9"}, 2, "", "probe: COM port must be 1 to 4, not 9\n"},
        {"sim:21.5", {"-help"}, 0, "             2 a bad command line.", ""},
    };
    for (const Case& c : cases) {
        ScopedEnv device("KELVARA_COM3", c.device);
        ProgramRun run = run_kvprobe(c.args);
        ASSERT_TRUE(run.status.has_value()) << c.device << ": did not exit in time";
        EXPECT_EQ(*run.status, c.status) << c.device << "\n" << run.out << run.err;
        EXPECT_EQ(last_line(run.out), c.out_last) << c.device;
        EXPECT_EQ(run.err.substr(0, c.err_first.size()), c.err_first) << c.device;
        if (c.err_first.empty()) {
            EXPECT_EQ(run.err, "") << c.device;
        }
    }
}

TEST(KvprobeProcess, ComOptionPicksThePort)
{
    ScopedEnv com1("KELVARA_COM1", "sim:-,-,-,-,19");
    ScopedEnv com3("KELVARA_COM3", "sim:");
    ProgramRun run = run_kvprobe({"-com", "1"});
    ASSERT_TRUE(run.status.has_value());
    EXPECT_EQ(*run.status, 0) << run.out;
    EXPECT_NE(run.out.find("   sensor 5 at 0x98: present, 19.0 C, 66.2 F\n"), std::string::npos) << run.out;
}

TEST(KvprobeProcess, TimesASlowChipInRealTime)
{
    ScopedEnv com3("KELVARA_COM3", "sim:21.5@750,22");
    ProgramRun run = run_kvprobe({});
    ASSERT_TRUE(run.status.has_value());
    EXPECT_EQ(*run.status, 0) << run.out;
    // Real time: the poll that sees DONE comes at 750 ms or later; a loaded
    // machine (a sanitizer build beside other tests) may wake the polls late.
    const std::string head = "   sensor 1 at 0x90: ";
    const std::size_t at = run.out.find("6. Conversion time");
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::size_t line_at = run.out.find(head, at);
    ASSERT_NE(line_at, std::string::npos) << run.out;
    const std::string line = run.out.substr(line_at, run.out.find('\n', line_at) - line_at);
    ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(line[head.size()]))) << line;
    const int ms = std::stoi(line.substr(head.size()));
    EXPECT_GE(ms, 750) << line;
    EXPECT_LT(ms, 1500) << line;
    EXPECT_NE(line.find(" ms, longer than the 400 ms the sweep waits before reading it"), std::string::npos) << line;
    EXPECT_NE(run.out.find("   sensor 2 at 0x92: done by the first poll, under 10 ms\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("   Set KELVARA_AWAIT_CONVERSION=1 for kvserver and kvpage"), std::string::npos) << run.out;
    EXPECT_EQ(last_line(run.out), "Verdict: the port works and 2 chips answer (sensors 1, 2).");
}

}  // namespace
}  // namespace kelvara
