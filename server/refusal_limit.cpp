#include "server/refusal_limit.h"

namespace kelvara {

namespace {

constexpr std::int64_t FULL = std::int64_t{REFUSAL_BURST} * 1000;
constexpr std::int64_t ONE_REPLY = 1000;
// How many places of the table a source may take, starting at its hash.
constexpr std::size_t PROBES = 8;

std::size_t slot_of(std::uint32_t source)
{
    // Fibonacci hashing spreads neighbouring addresses over the table.
    return static_cast<std::size_t>((source * 2654435769u) >> 22) % RefusalLimit::SOURCES;
}

}  // namespace

std::int64_t RefusalLimit::millis_at(const Bucket& bucket, Clock::time_point now)
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - bucket.updated).count();
    if (elapsed <= 0)
        return bucket.millis;
    // REFUSALS_PER_SECOND thousandths a second is that many a millisecond.
    const std::int64_t refill = elapsed >= FULL ? FULL : elapsed * REFUSALS_PER_SECOND;
    return bucket.millis + refill >= FULL ? FULL : bucket.millis + refill;
}

bool RefusalLimit::allow(std::uint32_t source, Clock::time_point now)
{
    Bucket* found = nullptr;
    Bucket* free = nullptr;
    for (std::size_t probe = 0; probe < PROBES && found == nullptr; ++probe) {
        Bucket& bucket = buckets_[(slot_of(source) + probe) % SOURCES];
        if (bucket.used && bucket.source == source)
            found = &bucket;
        else if (free == nullptr && (!bucket.used || millis_at(bucket, now) == FULL))
            free = &bucket;  // never used, or full again: its source is as good as new
    }
    if (found == nullptr) {
        if (free == nullptr)
            return false;
        *free = Bucket{source, true, FULL, now};
        found = free;
    }
    found->millis = millis_at(*found, now);
    found->updated = now;
    if (found->millis < ONE_REPLY)
        return false;
    found->millis -= ONE_REPLY;
    return true;
}

}  // namespace kelvara
