#pragma once
// The readings of one sweep as a JSON document.

#include <string>

#include "common/readings.h"

namespace kelvara {

inline constexpr char JSON_HEADER[] = "Content-type: application/json\n\n";

// {"sensors":[{"sensor":1,"status":0,"celsius":21.5,"fahrenheit":70.7},
//             {"sensor":2,"status":-13,"error":"address not acknowledged"}]}
// One entry per sensor of the range, in order; temperatures only where the
// status is 0. Compact, without a line feed at the end.
std::string json_text(const Readings& sweep);

}  // namespace kelvara
