/*
 * Tallies kvserver's standard error into a StrayReports, reading it line by line: single
 * wrong-size datagram lines are counted, and each summary line adds the numbers it gives before
 * known phrases. count_lines counts how many lines begin with a given prefix.
 */
#include "tests/reliability/stray_reports.h"

#include <cstdlib>
#include <sstream>

namespace kelvara::test {

namespace {

// The number just before marker in line, or 0.
std::size_t count_before(const std::string& line, const std::string& marker)
{
    const std::size_t at = line.find(marker);
    if (at == std::string::npos)
        return 0;
    std::size_t start = at;
    // Walks back over the digits just before the first occurrence of marker, so "in the last 10 s:
    // 42 more datagrams..." yields 42, and a marker with no digits before it yields 0.
    while (start > 0 && line[start - 1] >= '0' && line[start - 1] <= '9')
        --start;
    return static_cast<std::size_t>(std::strtoull(line.substr(start, at - start).c_str(), nullptr, 10));
}

}  // namespace

std::size_t count_lines(const std::string& text, const std::string& prefix)
{
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(prefix, at)) != std::string::npos; at += prefix.size()) {
        // A match counts only at the start of the text or right after a newline, not mid-line.
        if (at == 0 || text[at - 1] == '\n')
            ++count;
    }
    return count;
}

StrayReports stray_reports(const std::string& errors)
{
    StrayReports reports;
    std::istringstream lines(errors);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind at position 0 tests whether the line starts with the phrase.
        if (line.rfind("server: ignored datagram of ", 0) == 0) {
            ++reports.single_lines;
        }
        else if (line.rfind("server: in the last ", 0) == 0 && line.find(" s: ") != std::string::npos) {
            ++reports.summary_lines;
            reports.summed += count_before(line, " more datagrams of the wrong size ignored");
            reports.lost_lines += count_before(line, " report lines could not be written");
            reports.dropped_refusals +=
                count_before(line, " refused requests left unanswered over their source's rate limit");
            reports.dropped_readings +=
                count_before(line, " requests for readings left unanswered over their source's rate limit");
            reports.port_zero += count_before(line, " requests from source port 0 left unanswered");
            reports.unreported_failures += count_before(line, " more send and receive failures");
        }
    }
    return reports;
}

}  // namespace kelvara::test
