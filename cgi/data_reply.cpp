/*
 * Writes the reply for machines that the settings ask for, each data format with its own header
 * before its text.
 */
#include "cgi/data_reply.h"

#include <ostream>

#include "cgi/json_text.h"
#include "cgi/metrics_text.h"

namespace kelvara {

void write_data_reply(std::ostream& out, const PageSettings& settings, const Readings& sweep,
                      std::chrono::duration<double> sweep_duration)
{
    switch (settings.data) {
    case DataFormat::none:
        return;
    case DataFormat::metrics:
        out << METRICS_HEADER << metrics_text(sweep, sweep_duration);
        return;
    case DataFormat::json:
        // json_text ends without a line feed, so one closes the reply here.
        out << JSON_HEADER << json_text(sweep) << '\n';
        return;
    }
}

}  // namespace kelvara
