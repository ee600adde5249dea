#pragma once
// kvserver's reports while it serves: written without ever waiting for the
// reader, and bounded under a flood of stray datagrams. Within a window of
// 10 s, opened by the first event after a quiet spell, the first 10 datagrams
// of the wrong size get their own line; the rest are counted, as are refused
// requests left unanswered over their source's rate limit, and one summary
// line at the window's end gives the counts.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace kelvara {

// Writes size bytes of text to fd unless that would wait: a socket (a journal
// stream) is written with MSG_DONTWAIT, anything else only when poll says it
// takes data now. The descriptor's own flags are left alone, since other
// processes may share its open file description. True when all went out.
bool write_without_waiting(int fd, const char* text, std::size_t size);

class ReportLog {
public:
    using Clock = std::chrono::steady_clock;
    // Writes one line; true when it went out whole.
    using Sink = std::function<bool(const char* text, std::size_t size)>;

    static constexpr std::chrono::seconds WINDOW{10};
    static constexpr int LINES_PER_WINDOW = 10;

    explicit ReportLog(Sink sink);

    // A datagram of size bytes was ignored at now.
    void ignored_datagram(long long size, Clock::time_point now);
    // A refused request was left unanswered at now: counted, never a line of its own.
    void refusal_dropped(Clock::time_point now);
    // Any other report line (a passing receive or send failure); always
    // written when the sink takes it, counted as lost when not.
    void report(const char* line, Clock::time_point now);
    // Ends the window when its time is over, writing the summary line when
    // anything was counted in it.
    void tick(Clock::time_point now);
    // When the open window ends; nothing when none is open.
    std::optional<Clock::time_point> window_end() const;

    std::uint64_t lost_lines() const { return lost_total_; }

private:
    void open_window(Clock::time_point now);
    void write_line(const char* text, std::size_t size);

    Sink sink_;
    std::optional<Clock::time_point> window_start_;
    int reported_in_window_ = 0;
    // The counts of the periodic summary line.
    std::uint64_t unreported_strays_ = 0;
    std::uint64_t dropped_refusals_ = 0;
    std::uint64_t lost_in_window_ = 0;
    std::uint64_t lost_total_ = 0;
};

// The sink of the running server: standard error, never waited for.
bool write_report_to_stderr(const char* text, std::size_t size);

}  // namespace kelvara
