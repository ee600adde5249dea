#pragma once
// kvserver's one job: bind the service port and answer requests, for ever.
// A request that reads the sensors is answered together with every request
// already waiting behind it, from one sweep that begins after all of them
// arrived; requests that arrive during that sweep wait for the next one.

#include "net/fatal_report.h"
#include "server/reply_builder.h"
#include "server/refusal_limit.h"
#include "server/report_log.h"
#include "server/request_batch.h"
#include "server/server_options.h"

namespace kelvara {

// What became of one pass of the request loop.
enum class ServeOutcome {
    answered,        // the 7-byte requests of the round got their 154-byte replies
    ignored,         // a datagram of another size; reported, not answered
    limited,         // a refused request over its source's limit; counted, not answered
    receive_failed,  // a passing receive failure; reported
    send_failed,     // a reply could not be sent in full; reported
    receive_broken,  // a receive failure that would come back on every call
};

// True for the receive failures that would come back on every call (a bad
// descriptor or argument): those end the server. Anything the network or a
// signal causes passes.
bool recv_error_repeats(int errno_value);

// The receive queue kvserver asks for: room for a burst of requests, each of
// which costs the kernel far more than its 7 bytes.
inline constexpr int RECEIVE_BUFFER_BYTES = 1 << 20;

// Creates the datagram socket and binds it to service_port on bind_address
// (network order; INADDR_ANY: every local interface). Returns the socket, or
// -1 with what failed in failure.
int open_service_socket(int service_port, std::uint32_t bind_address, FatalFailure& failure);

// One round: receives one datagram on sock (waiting for it) and answers it.
// When it is a request that reads the sensors, every datagram already queued
// is taken too, without waiting, up to RequestBatch::CAPACITY in all: sizes
// other than 7 bytes are reported, refused requests answered at once, and the
// rest answered in arrival order from one sweep. Sizes other than 7 bytes and
// passing failures go to log and the loop goes on. A refused request beyond
// its source's limit is not answered, only counted in log. For a receive
// failure that repeats nothing is reported and errno is left as it was.
ServeOutcome serve_one_request(int sock, const SensorSweep& sweep, RequestBatch& batch, RefusalLimit& limit,
                               ReportLog& log);

// The service: the socket, the start-up lines, then the request loop until a
// failure ends it; reports that failure and returns the exit status, 1.
int run_server(const ServerOptions& options, const SensorSweep& sweep);

}  // namespace kelvara
