#pragma once
// kvpage's replies for machines: Prometheus metrics or a JSON document, each
// behind its own header.

#include <chrono>
#include <iosfwd>

#include "cgi/page_settings.h"
#include "common/readings.h"

namespace kelvara {

// The whole response for settings.data (metrics or json): header, blank line,
// then the metrics text, or the JSON document and a line feed. Writes nothing
// for DataFormat::none.
void write_data_reply(std::ostream& out, const PageSettings& settings, const Readings& sweep,
                      std::chrono::duration<double> sweep_duration);

}  // namespace kelvara
