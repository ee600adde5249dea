#pragma once
// kvpage's one job: one request from the CGI environment, one response.

#include <chrono>
#include <iosfwd>

#include "cgi/server_reading.h"

namespace kelvara {

// The clock that times the sweep for the metrics; tests pass their own.
using SteadyNow = std::chrono::steady_clock::time_point (*)();
// The clock that dates the readings on the page; tests pass their own.
using SystemNow = std::chrono::system_clock::time_point (*)();

// The variable only tests set: the reply wait through kvserver in
// milliseconds, so that a lost reply costs them less.
inline constexpr const char* PAGE_WAIT_VARIABLE = "KELVARA_PAGE_WAIT_MS";

// Serves the one request that environment (NAME=value entries up to a null
// pointer, as environ) describes, with input as the POST body; writes the
// response to out and returns kvpage's exit status, always 0. With
// THERM_SERVER set and not empty the readings come from that kvserver, whose
// reply is awaited at most KELVARA_PAGE_WAIT_MS when set, else the
// configuration's client_wait, else SERVER_REPLY_WAIT; otherwise from the
// port itself, with the configured offsets added. The readings are dated by
// system_now when the sweep ends or the reply arrives. A configuration file
// that cannot be used gives a 500 response with its one line, also on
// standard error.
int run_kvpage(const char* const* environment, std::istream& input, std::ostream& out,
               SteadyNow now = std::chrono::steady_clock::now, SystemNow system_now = std::chrono::system_clock::now);

}  // namespace kelvara
