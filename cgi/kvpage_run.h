#pragma once
// kvpage's one job: one request from the CGI environment, one response.

#include <chrono>
#include <iosfwd>
#include <optional>

#include "cgi/server_reading.h"

namespace kelvara {

// The clock that times the sweep for the metrics; tests pass their own.
using SteadyNow = std::chrono::steady_clock::time_point (*)();

// Serves one request from the environment, with input as the POST body;
// writes the response to out and returns kvpage's exit status, always 0.
// With THERM_SERVER set and not empty the readings come from that kvserver,
// whose reply is awaited at most server_wait (when not given: the
// configuration's client_wait, else SERVER_REPLY_WAIT); otherwise from the
// port itself, with the configured offsets added. A configuration file that
// cannot be used gives a 500 response with its one line, also on standard
// error.
int run_kvpage(std::istream& input, std::ostream& out,
               std::optional<std::chrono::milliseconds> server_wait = std::nullopt,
               SteadyNow now = std::chrono::steady_clock::now);

}  // namespace kelvara
