/*
 * Writes kvserver's report lines through a sink that never blocks, and bounds how many reach it:
 * stray datagrams and failures get a few lines per window, and everything else is only counted. A
 * window opens at the first event after the last one closed. Each event goes through open_window,
 * which first lets tick close an expired window and write one summary line of its nonzero counts.
 * The counts are zeroed when the next window opens, not when the summary is written.
 */
#include "server/report_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "net/client_wait.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvara {

bool write_without_waiting(int fd, const char* text, std::size_t size)
{
    // Restored before returning, so errno reads the same after a report as before it.
    const int saved_errno = errno;
    ssize_t written = ::send(fd, text, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    // On a descriptor that is not a socket, send writes nothing and fails with ENOTSOCK. Such a
    // descriptor gets a plain write, but only when a zero-timeout poll says the write will not
    // block.
    if (written < 0 && errno == ENOTSOCK) {
        // A pipe that polls writable takes a line this short whole (at most
        // PIPE_BUF bytes go in at once); a file or terminal always does.
        pollfd watch{};
        watch.fd = fd;
        watch.events = POLLOUT;
        if (::poll(&watch, 1, 0) == 1 && (watch.revents & POLLOUT) != 0)
            written = ::write(fd, text, size);
    }
    errno = saved_errno;
    // A short write counts as a failure, and so does a pipe that was not writable.
    return written >= 0 && static_cast<std::size_t>(written) == size;
}

bool write_report_to_stderr(const char* text, std::size_t size)
{
    return write_without_waiting(2, text, size);
}

ReportLog::ReportLog(Sink sink, std::chrono::seconds window) : sink_(std::move(sink)), window_(window) {}

void ReportLog::open_window(Clock::time_point now)
{
    // Ticking first lets an event after the window's end close that window and start a fresh one
    // that holds the event itself.
    tick(now);
    if (window_start_)
        return;
    window_start_ = now;
    strays_in_window_ = 0;
    failures_in_window_ = 0;
    for (std::uint64_t& c : counts_)
        c = 0;
}

void ReportLog::count(Count what, Clock::time_point now)
{
    open_window(now);
    ++counts_[what];
}

void ReportLog::bounded_line(int& written_in_window, Count unreported, const char* text, std::size_t size,
                             Clock::time_point now)
{
    open_window(now);
    // Past LINES_PER_WINDOW lines in this window, the event is only counted and shows up in the
    // summary.
    if (written_in_window >= LINES_PER_WINDOW) {
        ++counts_[unreported];
        return;
    }
    ++written_in_window;
    // A line the sink refuses still uses up its place in the window.
    if (!sink_(text, size)) {
        ++counts_[lost];
        ++lost_total_;
    }
}

void ReportLog::ignored_datagram(long long size, Clock::time_point now)
{
    char line[64];
    const int length = std::snprintf(line, sizeof line, "server: ignored datagram of %lld bytes\n", size);
    bounded_line(strays_in_window_, unreported_strays, line, static_cast<std::size_t>(length), now);
}

void ReportLog::receive_failed(int errno_value, Clock::time_point now)
{
    char line[64];
    const int length = std::snprintf(line, sizeof line, "server: recvfrom error (%d)\n", errno_value);
    bounded_line(failures_in_window_, unreported_failures, line, static_cast<std::size_t>(length), now);
}

void ReportLog::send_failed(int errno_value, Clock::time_point now)
{
    char line[64];
    const int length = std::snprintf(line, sizeof line, "server: sendto error (%d)\n", errno_value);
    bounded_line(failures_in_window_, unreported_failures, line, static_cast<std::size_t>(length), now);
}

void ReportLog::line(const char* text, std::size_t size, Clock::time_point now)
{
    // Not bounded per window: a window opens only when the line is lost, so that the loss reaches
    // a summary.
    if (sink_(text, size))
        return;
    open_window(now);
    ++counts_[lost];
    ++lost_total_;
}

void ReportLog::sweep_took(int sensors, Clock::duration took, Clock::time_point now)
{
    const auto took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    const long long wait_s = DEFAULT_CLIENT_WAIT_S;
    // slow_sensors_ is the sensor count of the slow sweep last reported, or 0 when none is. A slow
    // sweep already reported only raises that count. A fast sweep prints the recovery line only
    // when it covered at least that many sensors: after a slow 8-sensor sweep, a fast 3-sensor
    // sweep prints nothing and a fast 8-sensor sweep prints the line.
    const bool slow = !default_wait_covers(took_ms);
    if (slow && slow_sensors_ > 0) {
        slow_sensors_ = std::max(slow_sensors_, sensors);
        return;
    }
    if (!slow && (slow_sensors_ == 0 || sensors < slow_sensors_))
        return;
    slow_sensors_ = slow ? sensors : 0;

    // Hundredths of a second, rounded.
    const long long hundredths = (took_ms + 5) / 10;
    char text[400];
    int length = 0;
    if (slow) {
        const long long raise_s = wait_covering_s(took_ms);
        length = std::snprintf(text, sizeof text,
                               "server: a sweep took %lld.%02lld s; a request may wait for the sweep under way and "
                               "its own, longer than the %lld s clients wait by default: raise the wait to %lld s "
                               "with kvquery -wait %lld, and client_wait = %lld in [server] of kelvara.toml\n",
                               hundredths / 100, hundredths % 100, wait_s, raise_s, raise_s, raise_s);
    }
    else {
        length = std::snprintf(text, sizeof text,
                               "server: a sweep took %lld.%02lld s; requests are answered within the %lld s clients "
                               "wait by default again\n",
                               hundredths / 100, hundredths % 100, wait_s);
    }
    // snprintf returns the length it needed, so a truncated line is cut to what the buffer holds.
    if (length > 0)
        line(text, std::min(static_cast<std::size_t>(length), sizeof text - 1), now);
}

void ReportLog::refusal_dropped(Clock::time_point now)
{
    count(dropped_refusals, now);
}

void ReportLog::reading_dropped(Clock::time_point now)
{
    count(dropped_readings, now);
}

void ReportLog::from_port_zero(Clock::time_point now)
{
    count(port_zero, now);
}

void ReportLog::kernel_dropped(std::uint64_t datagrams, Clock::time_point now)
{
    // A report of no drops opens no window, so it starts no summary.
    if (datagrams == 0)
        return;
    open_window(now);
    counts_[kernel_drops] += datagrams;
}

void ReportLog::tick(Clock::time_point now)
{
    if (!window_start_ || now < *window_start_ + window_)
        return;
    // Reset before the summary is written, so the next event opens a new window and zeroes the
    // counts read here.
    window_start_.reset();
    // Each count in the summary's order, with its words.
    static constexpr struct {
        Count count;
        const char* words;
    } PARTS[] = {
        {unreported_strays, "more datagrams of the wrong size ignored"},
        {unreported_failures, "more send and receive failures"},
        {dropped_refusals, "refused requests left unanswered over their source's rate limit"},
        {dropped_readings, "requests for readings left unanswered over their source's rate limit"},
        {port_zero, "requests from source port 0 left unanswered"},
        {kernel_drops, "datagrams dropped by the kernel, the receive queue full"},
        {lost, "report lines could not be written"},
    };
    char line[640];
    int length =
        std::snprintf(line, sizeof line, "server: in the last %lld s:", static_cast<long long>(window_.count()));
    const char* separator = " ";
    for (const auto& part : PARTS) {
        if (counts_[part.count] == 0)
            continue;
        length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length), "%s%llu %s", separator,
                                static_cast<unsigned long long>(counts_[part.count]), part.words);
        separator = "; ";
    }
    // The separator is still the first one only when no count was written.
    if (separator[0] == ' ')
        return;  // nothing was counted
    length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length), "\n");
    // A summary that cannot be written is not counted: it would only call
    // for another summary.
    sink_(line, static_cast<std::size_t>(length));
}

std::optional<ReportLog::Clock::time_point> ReportLog::window_end() const
{
    // Between windows there is no end: one opens only with the next event.
    if (!window_start_)
        return std::nullopt;
    return *window_start_ + window_;
}

}  // namespace kelvara
