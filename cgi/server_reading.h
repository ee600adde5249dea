#pragma once
// kvpage reading the sensors through a kvserver (THERM_SERVER="host:port")
// instead of opening the serial port itself: one readings request, the same
// one kvquery sends, and a bounded wait for the reply from that server.

#include <chrono>
#include <cstdio>
#include <string>

#include <netinet/in.h>

#include "common/readings.h"
#include "common/status_text.h"
#include "config/station_config.h"
#include "net/server_exchange.h"

namespace kelvara {

// "host:port": host a dotted address or a name the resolver knows within
// lookup_wait (letters, digits, '.', '-' and '_' only, at most 253), port 1 to
// 65535 in decimal digits, nothing before or after. Fills server; false when
// text is anything else.
bool parse_therm_server(const char* text, sockaddr_in& server, std::chrono::milliseconds lookup_wait);

// The one line kvpage writes on standard error, for a THERM_SERVER value that
// parse_therm_server refused (shown with anything unprintable as '?').
void report_bad_therm_server(std::FILE* err, const char* text);

// Where kvserver listens by the station's file, as "host:port": [server]'s
// bind address, 127.0.0.1 for 0.0.0.0 or none (a kvserver bound to every
// address answers there), and its port, 7323 for none.
std::string configured_kvserver(const ServerSettings& server);

// The line kvpage writes on standard error when the address configured_kvserver
// made from file is one parse_therm_server refuses.
void report_bad_configured_kvserver(std::FILE* err, const std::string& address, const std::string& file);

// The offsets of the station's file, which kvserver adds, in the word's unit.
WordOffsets configured_offsets(const StationConfig& config);

// Every sensor first to last with STATUS_NO_ANSWER.
Readings no_answer_from_kvserver(int first, int last);

// Asks server for the readings of first..last and waits at most wait for the
// reply from that address and port. The reply's words and statuses fill the
// result as a local sweep would; no reply, or one that is not kvserver's
// answer (is_kvserver_answer, with offsets), gives no_answer_from_kvserver.
Readings read_through_server(const sockaddr_in& server, int first, int last, std::chrono::milliseconds wait,
                             const WordOffsets* offsets = nullptr);

}  // namespace kelvara
