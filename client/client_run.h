#pragma once
// One run of kvquery: read the command line, send one request, print the reply.

#include <chrono>
#include <ostream>

namespace kelvara {

// Runs the client with its command line; banner, usage and results go to out,
// failure messages to stderr. Returns the exit status.
int run_client(int argc, const char* const* argv, std::ostream& out, std::chrono::milliseconds reply_wait);

}  // namespace kelvara
