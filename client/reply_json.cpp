/*
 * Turns a decoded reply into the client's JSON document. A result other than OK becomes a refusal
 * carrying the server's trimmed text, a mean request becomes the mean entry from slot 0, and
 * anything else becomes the readings of the requested sensor range.
 */
#include "client/reply_json.h"

#include <algorithm>

#include "formats/readings_json.h"

namespace kelvara {

std::string reply_json(const ClientOptions& options, const TempReply& reply)
{
    if (reply.result != RESULT_OK) {
        // The text field need not hold a NUL, so the text stops at the first one or at the
        // record's end.
        const auto text_end = std::find(reply.text.begin(), reply.text.end(), '\0');
        std::string text(reply.text.begin(), text_end);
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return refusal_json(reply.result, text);
    }
    if (options.mean) {
        // The mean and its status always sit in slot 0, whatever range was asked for.
        return mean_json(options.first_sensor, options.last_sensor, reply.status[0], reply.temperature[0],
                         reply.status[0] == MEAN_SENSOR_FAILED);
    }
    return readings_json(readings_from_reply(reply, options.first_sensor, options.last_sensor));
}

void print_reply_json(std::ostream& out, const ClientOptions& options, const TempReply& reply)
{
    out << reply_json(options, reply) << '\n';
}

}  // namespace kelvara
