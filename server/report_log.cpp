#include "server/report_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvara {

bool write_without_waiting(int fd, const char* text, std::size_t size)
{
    const int saved_errno = errno;
    ssize_t written = ::send(fd, text, size, MSG_DONTWAIT | MSG_NOSIGNAL);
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
    return written >= 0 && static_cast<std::size_t>(written) == size;
}

bool write_report_to_stderr(const char* text, std::size_t size) { return write_without_waiting(2, text, size); }

ReportLog::ReportLog(Sink sink) : sink_(std::move(sink)) {}

void ReportLog::open_window(Clock::time_point now)
{
    if (!window_start_) {
        window_start_ = now;
        reported_in_window_ = 0;
        unreported_strays_ = 0;
        dropped_refusals_ = 0;
        lost_in_window_ = 0;
    }
}

void ReportLog::write_line(const char* text, std::size_t size)
{
    if (!sink_(text, size)) {
        ++lost_total_;
        ++lost_in_window_;
    }
}

void ReportLog::ignored_datagram(long long size, Clock::time_point now)
{
    tick(now);
    open_window(now);
    if (reported_in_window_ >= LINES_PER_WINDOW) {
        ++unreported_strays_;
        return;
    }
    ++reported_in_window_;
    char line[64];
    const int length = std::snprintf(line, sizeof line, "server: ignored datagram of %lld bytes\n", size);
    write_line(line, static_cast<std::size_t>(length));
}

void ReportLog::refusal_dropped(Clock::time_point now)
{
    tick(now);
    open_window(now);
    ++dropped_refusals_;
}

void ReportLog::report(const char* line, Clock::time_point now)
{
    tick(now);
    if (!sink_(line, std::strlen(line))) {
        // A lost line is worth a summary, so it opens a window of its own.
        open_window(now);
        ++lost_total_;
        ++lost_in_window_;
    }
}

void ReportLog::tick(Clock::time_point now)
{
    if (!window_start_ || now < *window_start_ + WINDOW)
        return;
    window_start_.reset();
    if (unreported_strays_ == 0 && dropped_refusals_ == 0 && lost_in_window_ == 0)
        return;
    // One line whatever was counted; each count appears only when not zero.
    char line[256];
    int length = std::snprintf(line, sizeof line, "server: in the last %lld s:",
                               static_cast<long long>(WINDOW.count()));
    const char* separator = " ";
    if (unreported_strays_ != 0) {
        length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                                "%s%llu more datagrams of the wrong size ignored", separator,
                                static_cast<unsigned long long>(unreported_strays_));
        separator = "; ";
    }
    if (dropped_refusals_ != 0) {
        length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                                "%s%llu refused requests left unanswered over their source's rate limit", separator,
                                static_cast<unsigned long long>(dropped_refusals_));
        separator = "; ";
    }
    if (lost_in_window_ != 0)
        length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                                "%s%llu report lines could not be written", separator,
                                static_cast<unsigned long long>(lost_in_window_));
    length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length), "\n");
    // A summary that cannot be written is not counted: it would only call
    // for another summary.
    sink_(line, static_cast<std::size_t>(length));
}

std::optional<ReportLog::Clock::time_point> ReportLog::window_end() const
{
    if (!window_start_)
        return std::nullopt;
    return *window_start_ + WINDOW;
}

}  // namespace kelvara
