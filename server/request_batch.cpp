#include "server/request_batch.h"

namespace kelvara {

void answer_batch(const WaitingRequest* waiting, std::size_t count, const SensorSweep& sweep, ReplyBytes* replies)
{
    int first = 9;
    int last = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const TempRequest request = decode_request(waiting[i].bytes.data());
        if (!request_reads_sensors(request))
            continue;
        if (request.first < first)
            first = request.first;
        if (request.last > last)
            last = request.last;
    }

    std::int8_t status[8] = {};
    std::int16_t temperature[8] = {};
    if (first <= last)
        sweep(status, temperature, first, last);

    // Each request sees only its own slots of the one sweep.
    const SensorSweep own_slots = [&status, &temperature](std::int8_t s[8], std::int16_t t[8], int from, int to) {
        for (int n = from; n <= to; ++n) {
            s[n - 1] = status[n - 1];
            t[n - 1] = temperature[n - 1];
        }
    };
    for (std::size_t i = 0; i < count; ++i)
        build_reply(waiting[i].bytes.data(), own_slots, replies[i].data());
}

}  // namespace kelvara
