#pragma once
// What kvserver's standard error says about what peers sent: the lines for
// single datagrams of the wrong size, and the summary lines that count the
// rest, the requests left unanswered and the failures not written one by one.

#include <cstddef>
#include <string>

namespace kelvara::test {

struct StrayReports {
    std::size_t single_lines = 0;         // "server: ignored datagram of N bytes"
    std::size_t summary_lines = 0;        // "server: in the last N s: ..."
    std::size_t summed = 0;               // the datagrams the summaries count
    std::size_t lost_lines = 0;           // report lines the summaries say were lost
    std::size_t dropped_refusals = 0;     // refused requests the summaries say went unanswered
    std::size_t dropped_readings = 0;     // requests for readings the summaries say went unanswered
    std::size_t port_zero = 0;            // requests from source port 0 the summaries count
    std::size_t unreported_failures = 0;  // send and receive failures counted, not written

    std::size_t ignored() const { return single_lines + summed; }
};

// Lines of text that begin with prefix.
std::size_t count_lines(const std::string& text, const std::string& prefix);

StrayReports stray_reports(const std::string& errors);

}  // namespace kelvara::test
