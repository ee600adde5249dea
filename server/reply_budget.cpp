#include "server/reply_budget.h"

#include <cstring>

namespace kelvara {

namespace {

// How many places of the table a source may take, starting at its hash.
constexpr std::size_t PROBES = 8;

std::size_t slot_of(const IpAddress& key)
{
    // The four words folded, then Fibonacci hashing spreads neighbouring
    // addresses (and networks) over the table.
    std::uint32_t folded = 0;
    for (std::size_t at = 0; at < key.bytes.size(); at += 4) {
        std::uint32_t word = 0;
        std::memcpy(&word, key.bytes.data() + at, sizeof word);
        folded = (folded ^ word) * 2654435769u;
    }
    return static_cast<std::size_t>(folded >> 22) % ReplyBudget::SOURCES;
}

}  // namespace

ReplyBudget::ReplyBudget(int burst, int per_second, WhenFull when_full, int slip)
    : interval_(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / per_second),
      depth_(interval_ * (burst - 1)), when_full_(when_full), slip_(slip)
{
}

bool ReplyBudget::allow(const IpAddress& address, Clock::time_point now)
{
    for (const IpAddress& trusted : trusted_) {
        if (trusted == address)
            return true;
    }
    const IpAddress source = budget_key(address);
    Bucket* found = nullptr;
    Bucket* free = nullptr;
    Bucket* fullest = nullptr;
    for (std::size_t probe = 0; probe < PROBES && found == nullptr; ++probe) {
        Bucket& bucket = buckets_[(slot_of(source) + probe) % SOURCES];
        if (bucket.used && bucket.source == source)
            found = &bucket;
        else if (free == nullptr && (!bucket.used || bucket.full_at <= now))
            free = &bucket;  // never used, or full again: its source is as good as new
        else if (fullest == nullptr || bucket.full_at < fullest->full_at)
            fullest = &bucket;
    }
    if (found == nullptr) {
        if (free == nullptr && when_full_ == WhenFull::evict_fullest)
            free = fullest;
        if (free == nullptr)
            return false;
        *free = Bucket{source, true, now};
        found = free;
    }
    // assert: full_at - now is what the bucket lacks of a full one, in refill time
    if (found->full_at - now > depth_) {
        // The slip takes nothing from the bucket: it would only push the
        // source's next in-budget reply further away.
        if (slip_ > 0 && ++found->over >= slip_) {
            found->over = 0;
            return true;
        }
        return false;
    }
    found->full_at = (found->full_at > now ? found->full_at : now) + interval_;
    return true;
}

}  // namespace kelvara
