#pragma once
// kvpage's one job: one request from the CGI environment, one response.

#include <chrono>
#include <iosfwd>

#include "cgi/cgi_parameters.h"
#include "cgi/server_reading.h"
#include "common/com_port.h"

namespace kelvara {

// The clock that times the sweep for the metrics; tests pass their own.
using SteadyNow = std::chrono::steady_clock::time_point (*)();
// The clock that dates the readings on the page; tests pass their own.
using SystemNow = std::chrono::system_clock::time_point (*)();

// The variable only tests set: the reply wait through kvserver in
// milliseconds, so that a lost reply costs them less.
inline constexpr const char* PAGE_WAIT_VARIABLE = "KELVARA_PAGE_WAIT_MS";

// Everything kvpage takes from its environment besides the settings file's
// choice, read once at the top of the request: each value null when not set,
// pointing into the environment, which outlives the request.
struct PageEnvironment {
    CgiRequest request;
    const char* therm_port = nullptr;            // THERM_PORT
    const char* therm_server = nullptr;          // THERM_SERVER
    const char* page_wait = nullptr;             // KELVARA_PAGE_WAIT_MS
    const char* await_conversion = nullptr;      // KELVARA_AWAIT_CONVERSION
    const char* com_device[LAST_COM_PORT] = {};  // KELVARA_COM1 to KELVARA_COM4

    // KELVARA_COM<com_port>'s value; null for a number outside 1 to 4.
    const char* com_device_value(int com_port) const
    {
        return is_com_port(com_port) ? com_device[com_port - 1] : nullptr;
    }
};

// The variables of environment (NAME=value entries up to a null pointer, as
// environ) that kvpage reads.
PageEnvironment read_page_environment(const char* const* environment);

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
