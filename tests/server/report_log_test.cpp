// The report log with an injected clock and sink: the first lines of a window
// one by one, the rest counted in one summary at the window's end, and writes
// that never wait for a reader that does not read.

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "server/report_log.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using Clock = ReportLog::Clock;

struct Lines {
    std::vector<std::string> written;
    bool accept = true;

    ReportLog::Sink sink()
    {
        return [this](const char* text, std::size_t size) {
            if (!accept)
                return false;
            written.emplace_back(text, size);
            return true;
        };
    }
};

std::string stray(long long size)
{
    return "server: ignored datagram of " + std::to_string(size) + " bytes\n";
}

const Clock::time_point T0 = Clock::time_point{} + 1000s;

TEST(ReportLog, FirstTenStraysOfAWindowAreReportedAndTheRestSummedUpAtItsEnd)
{
    Lines lines;
    ReportLog log(lines.sink());
    for (int i = 0; i < 5000; ++i)
        log.ignored_datagram(i % 3, T0 + std::chrono::milliseconds(i));  // 5 s of flood
    ASSERT_EQ(lines.written.size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(lines.written[static_cast<std::size_t>(i)], stray(i % 3));
    ASSERT_TRUE(log.window_end());
    EXPECT_EQ(*log.window_end(), T0 + 10s);

    log.tick(T0 + 9999ms);
    EXPECT_EQ(lines.written.size(), 10u) << "the window is not over yet";
    // No further datagram: the tick alone ends the window.
    log.tick(T0 + 10s);
    ASSERT_EQ(lines.written.size(), 11u);
    EXPECT_EQ(lines.written[10], "server: in the last 10 s: 4990 more datagrams of the wrong size ignored\n");
    EXPECT_FALSE(log.window_end());
    log.tick(T0 + 30s);
    EXPECT_EQ(lines.written.size(), 11u) << "one summary per window";
}

TEST(ReportLog, TenOrFewerStraysGiveNoSummaryAndTheNextWindowStartsAfresh)
{
    Lines lines;
    ReportLog log(lines.sink());
    for (int i = 0; i < 10; ++i)
        log.ignored_datagram(6, T0 + std::chrono::seconds(i));
    log.tick(T0 + 10s);
    EXPECT_EQ(lines.written, std::vector<std::string>(10, stray(6)));

    // The next stray, after the window, opens a new one with its own ten.
    for (int i = 0; i < 12; ++i)
        log.ignored_datagram(8, T0 + 15s);
    EXPECT_EQ(lines.written.size(), 20u);
    EXPECT_EQ(*log.window_end(), T0 + 25s);
    // A stray that comes after the end ends the old window first.
    log.ignored_datagram(9, T0 + 26s);
    ASSERT_EQ(lines.written.size(), 22u);
    EXPECT_EQ(lines.written[20], "server: in the last 10 s: 2 more datagrams of the wrong size ignored\n");
    EXPECT_EQ(lines.written[21], stray(9));
}

// Send and receive failures have lines of their own, ten a window like the
// strays (and beside them); the rest are counted, and so are lines lost.
TEST(ReportLog, FailuresAreReportedTenAWindowAndLostLinesCounted)
{
    Lines lines;
    ReportLog log(lines.sink());
    for (int i = 0; i < 20; ++i)
        log.send_failed(1, T0);
    log.receive_failed(105, T0);
    log.ignored_datagram(3, T0);
    std::vector<std::string> expected(10, "server: sendto error (1)\n");
    expected.push_back(stray(3));
    EXPECT_EQ(lines.written, expected);
    log.tick(T0 + 10s);
    ASSERT_EQ(lines.written.size(), 12u);
    EXPECT_EQ(lines.written[11], "server: in the last 10 s: 11 more send and receive failures\n");

    lines.accept = false;
    log.receive_failed(105, T0 + 11s);
    for (int i = 0; i < 12; ++i)
        log.ignored_datagram(7000, T0 + 12s);
    EXPECT_EQ(log.lost_lines(), 11u);
    lines.accept = true;
    log.tick(T0 + 21s);
    ASSERT_EQ(lines.written.size(), 13u);
    EXPECT_EQ(lines.written[12], "server: in the last 10 s: 2 more datagrams of the wrong size ignored; "
                                 "11 report lines could not be written\n");
}

// Each window counts afresh: the summary of a window never repeats what an
// earlier one counted.
TEST(ReportLog, EachWindowCountsOnlyItsOwnEvents)
{
    Lines lines;
    ReportLog log(lines.sink());
    const auto flood = [&log](Clock::time_point at) {
        for (int i = 0; i < 15; ++i)
            log.ignored_datagram(1, at);
        for (int i = 0; i < 13; ++i)
            log.send_failed(1, at);
        log.refusal_dropped(at);
        log.reading_dropped(at);
        log.from_port_zero(at);
    };
    const std::string summary = "server: in the last 10 s: 5 more datagrams of the wrong size ignored; "
                                "3 more send and receive failures; "
                                "1 refused requests left unanswered over their source's rate limit; "
                                "1 requests for readings left unanswered over their source's rate limit; "
                                "1 requests from source port 0 left unanswered\n";
    flood(T0);
    log.tick(T0 + 10s);
    ASSERT_EQ(lines.written.size(), 21u);
    EXPECT_EQ(lines.written[20], summary);
    flood(T0 + 20s);
    log.tick(T0 + 30s);
    ASSERT_EQ(lines.written.size(), 42u);
    EXPECT_EQ(lines.written[41], summary);
}

// A test-time window: the same bounds, over a shorter time, said in the summary.
TEST(ReportLog, ShorterWindowSaysItsLength)
{
    Lines lines;
    ReportLog log(lines.sink(), 2s);
    for (int i = 0; i < 11; ++i)
        log.ignored_datagram(0, T0);
    EXPECT_EQ(*log.window_end(), T0 + 2s);
    log.tick(T0 + 2s);
    ASSERT_EQ(lines.written.size(), 11u);
    EXPECT_EQ(lines.written[10], "server: in the last 2 s: 1 more datagrams of the wrong size ignored\n");
}

// Refused requests left unanswered have no line of their own: they open a
// window and are counted in its summary, beside the strays.
TEST(ReportLog, UnansweredRefusalsAreCountedInTheSummaryOnly)
{
    Lines lines;
    ReportLog log(lines.sink());
    for (int i = 0; i < 30; ++i)
        log.refusal_dropped(T0 + std::chrono::milliseconds(i));
    EXPECT_TRUE(lines.written.empty());
    ASSERT_TRUE(log.window_end());
    log.tick(T0 + 10s);
    ASSERT_EQ(lines.written.size(), 1u);
    EXPECT_EQ(lines.written[0], "server: in the last 10 s: 30 refused requests left unanswered over their "
                                "source's rate limit\n");

    for (int i = 0; i < 12; ++i)
        log.ignored_datagram(3, T0 + 20s);
    log.refusal_dropped(T0 + 21s);
    lines.accept = false;
    log.send_failed(1, T0 + 22s);
    lines.accept = true;
    log.tick(T0 + 30s);
    ASSERT_EQ(lines.written.size(), 12u);
    EXPECT_EQ(lines.written[11], "server: in the last 10 s: 2 more datagrams of the wrong size ignored; "
                                 "1 refused requests left unanswered over their source's rate limit; "
                                 "1 report lines could not be written\n");
}

// The slow-sweep lines: a request may wait for two sweeps, so sweeps longer
// than 2.5 s outlast the 5 s clients wait by default.
std::string slow_line(const char* took, int raise_s)
{
    const std::string raise = std::to_string(raise_s);
    return std::string("server: a sweep took ") + took +
           " s; a request may wait for the sweep under way and its own, longer than the 5 s clients wait by "
           "default: raise the wait to " +
           raise + " s with kvquery -wait " + raise + ", and client_wait = " + raise + " in [server] of kelvara.toml\n";
}
std::string fast_line(const char* took)
{
    return std::string("server: a sweep took ") + took +
           " s; requests are answered within the 5 s clients wait by default again\n";
}

struct Sweep {
    int sensors;
    int took_ms;
};

struct SlowSweepCase {
    const char* name;
    std::vector<Sweep> sweeps;
    std::vector<std::string> lines;
};

void PrintTo(const SlowSweepCase& c, std::ostream* os)
{
    *os << c.name;
}

class SlowSweeps : public ::testing::TestWithParam<SlowSweepCase> {};

TEST_P(SlowSweeps, ALineWhenSweepsBecomeTooSlowAndWhenTheyFitAgainOnly)
{
    Lines lines;
    ReportLog log(lines.sink());
    Clock::time_point now = T0;
    for (const Sweep& sweep : GetParam().sweeps) {
        now += std::chrono::milliseconds(sweep.took_ms);
        log.sweep_took(sweep.sensors, std::chrono::milliseconds(sweep.took_ms), now);
    }
    EXPECT_EQ(lines.written, GetParam().lines);
    EXPECT_FALSE(log.window_end()) << "no window opened, so no summary follows";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlowSweeps,
    ::testing::Values(SlowSweepCase{"fast sweeps say nothing", {{8, 630}, {8, 2500}, {1, 100}, {8, 2500}}, {}},
                      SlowSweepCase{"written once however many slow sweeps follow",
                                    {{8, 6340}, {8, 6340}, {8, 6500}, {8, 6200}, {8, 2501}},
                                    {slow_line("6.34", 13)}},
                      SlowSweepCase{"just over half the wait", {{8, 2501}}, {slow_line("2.50", 6)}},
                      SlowSweepCase{"slow, fast, slow again: a line for each change",
                                    {{8, 6340}, {8, 6340}, {8, 630}, {8, 640}, {8, 3580}, {8, 3590}},
                                    {slow_line("6.34", 13), fast_line("0.63"), slow_line("3.58", 8)}},
                      SlowSweepCase{"narrower quick sweeps do not count as fitting",
                                    {{8, 6340}, {1, 790}, {3, 2400}, {1, 790}, {8, 6340}},
                                    {slow_line("6.34", 13)}},
                      SlowSweepCase{"the widest slow sweep must be quick before sweeps fit",
                                    {{3, 3580}, {8, 6340}, {3, 1200}, {8, 1740}},
                                    {slow_line("3.58", 8), fast_line("1.74")}}));

// A slow-sweep line the sink refuses is counted like any lost line.
TEST(ReportLog, LostSlowSweepLineIsCounted)
{
    Lines lines;
    lines.accept = false;
    ReportLog log(lines.sink());
    log.sweep_took(8, 6340ms, T0);
    EXPECT_EQ(log.lost_lines(), 1u);
    lines.accept = true;
    log.tick(T0 + 10s);
    EXPECT_EQ(lines.written,
              std::vector<std::string>{"server: in the last 10 s: 1 report lines could not be written\n"});
}

// A pipe that nobody reads, full to the last byte, its write end blocking.
TEST(WriteWithoutWaiting, FullPipeOrSocketRefusesTheLineAtOnce)
{
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    ASSERT_EQ(::fcntl(pipe_ends[1], F_SETFL, O_NONBLOCK), 0);
    const std::string chunk(4096, 'x');
    while (::write(pipe_ends[1], chunk.data(), chunk.size()) > 0) {
    }
    while (::write(pipe_ends[1], "x", 1) > 0) {
    }
    ASSERT_EQ(::fcntl(pipe_ends[1], F_SETFL, 0), 0);

    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(::fcntl(pair[0], F_SETFL, O_NONBLOCK), 0);
    while (::send(pair[0], chunk.data(), chunk.size(), 0) > 0) {
    }
    ASSERT_EQ(::fcntl(pair[0], F_SETFL, 0), 0);

    const std::string line = stray(4000);
    const auto start = Clock::now();
    EXPECT_FALSE(write_without_waiting(pipe_ends[1], line.data(), line.size()));
    EXPECT_FALSE(write_without_waiting(pair[0], line.data(), line.size()));
    EXPECT_LT(Clock::now() - start, 1s);

    // Once the reader takes some, lines go through again.
    char sink[8192];
    ASSERT_GT(::read(pipe_ends[0], sink, sizeof sink), 0);
    EXPECT_TRUE(write_without_waiting(pipe_ends[1], line.data(), line.size()));
    for (int fd : {pipe_ends[0], pipe_ends[1], pair[0], pair[1]})
        ::close(fd);
}

}  // namespace
}  // namespace kelvara
