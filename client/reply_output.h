#pragma once
// What kvquery prints for a reply: the server's result line, then one line per
// sensor asked for, or one line with the mean.

#include <cstddef>
#include <ostream>
#include <string>

#include "client/client_options.h"
#include "net/temp_records.h"

namespace kelvara {

// The reply's text as shown: every byte outside printable ASCII (0x20 to 0x7E)
// becomes '?', except the line feeds the text ends with.
std::string printable_reply_text(const char* text, std::size_t length);

// Writes the result line, a blank line and the sensor lines for reply, which
// holds its words in host order already.
void print_reply(std::ostream& out, const ClientOptions& options, const TempReply& reply);

}  // namespace kelvara
