#include "server/request_batch.h"

namespace kelvara {

void answer_batch(const WaitingRequest* waiting, std::size_t count, const SensorSweep& sweep, ReplyBytes* replies)
{
    int first = SENSOR_COUNT + 1;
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

    Readings swept;
    if (first <= last)
        swept = sweep(first, last);

    // Each request sees only its own slots of the one sweep.
    const SensorSweep own_slots = [&swept](int from, int to) {
        Readings own = swept;
        own.first = from;
        own.last = to;
        return own;
    };
    for (std::size_t i = 0; i < count; ++i)
        build_reply(waiting[i].bytes.data(), own_slots, replies[i].data());
}

}  // namespace kelvara
