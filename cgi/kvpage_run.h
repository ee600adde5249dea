#pragma once
// kvpage's one job: one request from the CGI environment, one response.

#include <chrono>
#include <iosfwd>

namespace kelvara {

// Serves one request from the environment, with input as the POST body;
// writes the response to out and returns kvpage's exit status, always 0.
int run_kvpage(std::istream& input, std::ostream& out);

// The clock that times the sweep for the metrics; tests pass their own.
using SteadyNow = std::chrono::steady_clock::time_point (*)();
int run_kvpage(std::istream& input, std::ostream& out, SteadyNow now);

}  // namespace kelvara
