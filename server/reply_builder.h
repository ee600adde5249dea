#pragma once
// How the server answers one well-sized request: check the magic, then the
// range, then the command; read the sensors through the sweep it is handed;
// form the mean when asked. Server policy, kept apart from sockets and the
// sensor bus so that tests and the fuzzer drive it with a scripted sweep.

#include <cstdint>
#include <functional>

#include "net/temp_records.h"

namespace kelvara {

// How the server reads its sensors: a sweep of the bus in kvserver, a script
// in the tests. Yields the readings of sensors first..last.
using ReadSensors = std::function<Readings(int first, int last)>;

// True when the request has a good magic, range and command: only such a
// request reads the sensors.
bool request_reads_sensors(const TempRequest& request);

// The reply to a request that does not read the sensors: bad request for a
// bad magic, else bad parameters.
TempReply refused_reply(const TempRequest& request);

// Fills the 154 reply bytes for the 7 request bytes; the sweep runs only for a
// request with a good magic, range and command.
void build_reply(const std::uint8_t request[REQUEST_SIZE], const ReadSensors& sweep, std::uint8_t reply[REPLY_SIZE]);

// The same rules on records: the reply in host byte order.
TempReply answer_request(const TempRequest& request, const ReadSensors& sweep);

}  // namespace kelvara
