#pragma once
// kvserver's reports while it serves: written without ever waiting for the
// reader, and bounded whatever peers send. Within a window (10 s unless the
// server is told otherwise), opened by the first event after a quiet spell,
// the first 10 datagrams of the wrong size get a line each, and so do the
// first 10 send and receive failures; the rest are counted, as are requests
// left unanswered (over their source's budget, or from source port 0) and
// datagrams the kernel dropped with its receive queue full, and one summary
// line at the window's end gives the counts.
// Sweeps too slow for the clients' default wait get one line when they become
// so and one when they fit again, never a line per request.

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
    static constexpr int LINES_PER_WINDOW = 10;  // of each kind: strays, failures

    explicit ReportLog(Sink sink, std::chrono::seconds window = WINDOW);

    // A datagram of size bytes was ignored at now.
    void ignored_datagram(long long size, Clock::time_point now);
    // A passing receive or send failure, with its errno.
    void receive_failed(int errno_value, Clock::time_point now);
    void send_failed(int errno_value, Clock::time_point now);
    // Requests left unanswered at now: counted, never a line of their own.
    void refusal_dropped(Clock::time_point now);  // refused, over its source's budget
    void reading_dropped(Clock::time_point now);  // reads the sensors, over its source's budget
    void from_port_zero(Clock::time_point now);   // no reply can reach port 0
    // The kernel dropped this many datagrams, its receive queue full.
    void kernel_dropped(std::uint64_t datagrams, Clock::time_point now);
    // A sweep of `sensors` sensors took `took`, ending at now. A request may
    // wait for the sweep under way when it arrives and then its own: when two
    // sweeps outlast the wait clients default to, a line names the time and
    // the settings to raise; when they fit again, a line says so. A quick
    // sweep of fewer sensors than the slow ones does not count as fitting, so
    // that requests for narrower ranges cannot make the lines alternate.
    void sweep_took(int sensors, Clock::duration took, Clock::time_point now);
    // Ends the window when its time is over, writing the summary line when
    // anything was counted in it.
    void tick(Clock::time_point now);
    // When the open window ends; nothing when none is open.
    std::optional<Clock::time_point> window_end() const;

    std::uint64_t lost_lines() const { return lost_total_; }

private:
    // What a window counts; a summary gives each count that is not zero.
    enum Count {
        unreported_strays,
        unreported_failures,
        dropped_refusals,
        dropped_readings,
        port_zero,
        kernel_drops,
        lost,
        COUNTS
    };

    // Ends a window that is over and opens one when none is.
    void open_window(Clock::time_point now);
    void count(Count what, Clock::time_point now);
    // The line of a stray or a failure while its kind has lines left in the
    // window, else only a count.
    void bounded_line(int& written_in_window, Count unreported, const char* text, std::size_t size,
                      Clock::time_point now);

    // Writes an unbounded kind's line, counting it when lost.
    void line(const char* text, std::size_t size, Clock::time_point now);

    Sink sink_;
    std::chrono::seconds window_;
    std::optional<Clock::time_point> window_start_;
    int strays_in_window_ = 0;
    int failures_in_window_ = 0;
    std::uint64_t counts_[COUNTS] = {};
    std::uint64_t lost_total_ = 0;
    // While sweeps are too slow: the most sensors a slow sweep covered; 0 while they fit.
    int slow_sensors_ = 0;
};

// The sink of the running server: standard error, never waited for.
bool write_report_to_stderr(const char* text, std::size_t size);

}  // namespace kelvara
