#pragma once
// The history's rows of make bench: kvrecord's loop with an injected clock
// and a scripted kvserver, on a real SQLite file.

#include <map>
#include <string>

namespace kelvara::bench {

// Counters by name (see history_bench.cpp); empty, with problem set, when
// nothing could be measured.
struct HistoryFigures {
    std::map<std::string, double> counters;
    std::string problem;
};

// Builds a history at full default retention (8 sensors every 60 s) in
// folder, then records HISTORY_CYCLES more cycles on it: the memory after
// the first HISTORY_FIRST_CYCLES and at the end, the CPU time and writes of
// the 10,000 between.
HistoryFigures history_run(const std::string& folder);

inline constexpr int HISTORY_FIRST_CYCLES = 2000;  // the page cache warmed up
inline constexpr int HISTORY_CYCLES = 12000;

}  // namespace kelvara::bench
