/*
 * Builds the sweep's JSON document by walking the sensor range in order and letting add_reading
 * fill each entry from that sensor's status and word.
 */
#include "cgi/json_text.h"

#include <nlohmann/json.hpp>

#include "common/reading_json.h"

namespace kelvara {

std::string json_text(const Readings& sweep)
{
    nlohmann::ordered_json sensors = nlohmann::ordered_json::array();
    for (int n = sweep.first; n <= sweep.last; ++n) {
        // Sensor numbers start at 1 and slots at 0, so sensor 3 reads slot 2.
        const auto slot = static_cast<std::size_t>(n - 1);
        nlohmann::ordered_json entry;
        entry["sensor"] = n;
        add_reading(entry, sweep.status[slot], sweep.word[slot]);
        sensors.push_back(std::move(entry));
    }
    nlohmann::ordered_json document;
    document["sensors"] = std::move(sensors);
    return document.dump();
}

}  // namespace kelvara
