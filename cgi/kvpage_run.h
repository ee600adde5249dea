#pragma once
// kvpage's one job: one request from the CGI environment, one response.

#include <iosfwd>

namespace kelvara {

// Serves one request from the environment, with input as the POST body;
// writes the response to out and returns kvpage's exit status, always 0.
int run_kvpage(std::istream& input, std::ostream& out);

}  // namespace kelvara
