#pragma once
// kvprobe's one job: the command line, then the probe.

#include <ostream>

namespace kelvara {

// Runs kvprobe with its command line and environment (NAME=value entries up
// to a null pointer, as environ): the report or usage to out, a bad command
// line's complaint and usage to err. Returns the exit status.
int run_kvprobe(int argc, const char* const argv[], const char* const* environment, std::ostream& out,
                std::ostream& err);

}  // namespace kelvara
