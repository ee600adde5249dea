#include "client/reply_json.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/reading_json.h"

namespace kelvara {

std::string reply_json(const ClientOptions& options, const TempReply& reply)
{
    nlohmann::ordered_json document;
    nlohmann::ordered_json sensors = nlohmann::ordered_json::array();
    if (reply.result != RESULT_OK) {
        // The slots of a refused request hold nothing: no readings at all.
        const auto text_end = std::find(reply.text.begin(), reply.text.end(), '\0');
        std::string text(reply.text.begin(), text_end);
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        document["result"] = static_cast<int>(reply.result);
        // The server's text need not be UTF-8: bytes that are not become U+FFFD.
        document["error"] = nlohmann::ordered_json(std::move(text));
    } else if (options.mean) {
        nlohmann::ordered_json entry;
        entry["mean_of"] = {{"first", options.first_sensor}, {"last", options.last_sensor}};
                if (reply.status[0] == MEAN_SENSOR_FAILED) {
            entry["status"] = static_cast<int>(MEAN_SENSOR_FAILED);
            entry["error"] = "a sensor of the range failed";
        } else {
            add_reading(entry, reply.status[0], reply.temperature[0]);
        }
        sensors.push_back(std::move(entry));
    } else {
        for (int n = std::max(options.first_sensor, 1); n <= std::min(options.last_sensor, 8); ++n) {
            const auto slot = static_cast<std::size_t>(n - 1);
            nlohmann::ordered_json entry;
            entry["sensor"] = n;
            add_reading(entry, reply.status[slot], reply.temperature[slot]);
            sensors.push_back(std::move(entry));
        }
    }
    document["sensors"] = std::move(sensors);
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void print_reply_json(std::ostream& out, const ClientOptions& options, const TempReply& reply)
{
    out << reply_json(options, reply) << '\n';
}

}  // namespace kelvara
