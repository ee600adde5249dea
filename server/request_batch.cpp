/*
 * Answers every waiting sensor request from one sweep over the union of their ranges, each reply
 * built as though its request were read alone.
 */
#include "server/request_batch.h"

namespace kelvara {

void answer_batch(const WaitingRequest* waiting, std::size_t count, const ReadSensors& sweep, ReplyBytes* replies)
{
    // Starts past every sensor and at 0, so with count 0 first exceeds last and sweep is never
    // called; ranges 3–5 and 8–9 sweep 3–9.
    int first = SENSOR_COUNT + 1;
    int last = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (waiting[i].request.first < first)
            first = waiting[i].request.first;
        if (waiting[i].request.last > last)
            last = waiting[i].request.last;
    }

    Readings swept = Readings::of_range(1, 0);
    if (first <= last)
        swept = sweep(first, last);
    for (std::size_t i = 0; i < count; ++i)
        reply_from_sweep(waiting[i].request, swept, replies[i]);
}

void reply_from_sweep(const TempRequest& request, const Readings& swept, ReplyBytes& reply)
{
    // Each request sees only its own slots of the one sweep.
    const ReadSensors own_slots = [&swept](int from, int to) { return swept.with_range(from, to); };
    encode_reply(answer_request(request, own_slots), reply.data());
}

}  // namespace kelvara
