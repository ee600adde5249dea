#pragma once
// kvserver's one job: bind the service port and answer requests one after
// the other, for ever.

#include "net/fatal_report.h"
#include "net/reply_builder.h"
#include "server/server_options.h"

namespace kelvara {

// What became of one pass of the request loop.
enum class ServeOutcome {
    answered,        // a 7-byte request got its 154-byte reply
    ignored,         // a datagram of another size; reported, not answered
    receive_failed,  // a passing receive failure; reported
    send_failed,     // the reply could not be sent in full; reported
    receive_broken,  // a receive failure that would come back on every call
};

// True for the receive failures that would come back on every call (a bad
// descriptor or argument): those end the server. Anything the network or a
// signal causes passes.
bool recv_error_repeats(int errno_value);

// Creates the datagram socket and binds it to service_port on all local
// interfaces. Returns the socket, or -1 with what failed in failure.
int open_service_socket(int service_port, FatalFailure& failure);

// Receives one datagram on sock and answers it. Sizes other than 7 bytes and
// passing failures are reported on stderr and the loop goes on. For a receive
// failure that repeats nothing is printed and errno is left as it was.
ServeOutcome serve_one_request(int sock, const SensorSweep& sweep);

// The service: the socket, the start-up lines, then the request loop until a
// failure ends it; reports that failure and returns the exit status, 1.
int run_server(const ServerOptions& options, const SensorSweep& sweep);

}  // namespace kelvara
