#pragma once
// kvpage's one job: one request from the CGI environment, one response.

#include <chrono>
#include <iosfwd>

#include "cgi/server_reading.h"

namespace kelvara {

// The clock that times the sweep for the metrics; tests pass their own.
using SteadyNow = std::chrono::steady_clock::time_point (*)();

// Serves one request from the environment, with input as the POST body;
// writes the response to out and returns kvpage's exit status, always 0.
// With THERM_SERVER set and not empty the readings come from that kvserver,
// whose reply is awaited at most server_wait; otherwise from the port itself.
int run_kvpage(std::istream& input, std::ostream& out, std::chrono::milliseconds server_wait = SERVER_REPLY_WAIT,
               SteadyNow now = std::chrono::steady_clock::now);

}  // namespace kelvara
