#pragma once
// kvquery's reply as one JSON document, the shape kvpage's format=json has.

#include <ostream>
#include <string>

#include "client/client_options.h"
#include "net/temp_records.h"

namespace kelvara {

// Single readings: {"sensors":[{"sensor":N,"status":0,"celsius":..,"fahrenheit":..},
//                              {"sensor":N,"status":-13,"error":"address not acknowledged"}]}
// A mean: one entry naming its range instead of a sensor,
//   {"sensors":[{"mean_of":{"first":F,"last":L},"status":0,"celsius":..,"fahrenheit":..}]}
// with status -2 and "error":"a sensor of the range failed" when one did.
// A result other than 0 from the server: {"result":R,"error":"<its text>","sensors":[]}.
// Compact, without a line feed at the end.
std::string reply_json(const ClientOptions& options, const TempReply& reply);

// The document and a line feed.
void print_reply_json(std::ostream& out, const ClientOptions& options, const TempReply& reply);

}  // namespace kelvara
