#pragma once
// The kvserver kvpage reads the sensors through instead of opening the serial
// port itself: the one THERM_SERVER="host:port" names, or the one the
// station's file places; and the lines for an address that names none.

#include <chrono>
#include <cstdio>
#include <string>

#include <netinet/in.h>

#include "net/ip_address.h"

#include "config/station_config.h"

namespace kelvara {

// "host:port": host a dotted address or a name the resolver knows within
// lookup_wait (letters, digits, '.', '-' and '_' only, at most 253), port 1 to
// 65535 in decimal digits, nothing before or after. Fills server; false when
// text is anything else.
bool parse_therm_server(const char* text, SocketAddress& server, std::chrono::milliseconds lookup_wait);

// The one line kvpage writes on standard error, for a THERM_SERVER value that
// parse_therm_server refused (shown with anything unprintable as '?').
void report_bad_therm_server(std::FILE* err, const char* text);

// The line kvpage writes on standard error when the address configured_kvserver
// made from file is one parse_therm_server refuses.
void report_bad_configured_kvserver(std::FILE* err, const std::string& address, const std::string& file);

}  // namespace kelvara
