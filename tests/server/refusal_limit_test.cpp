// The rate limit of refused requests, with an injected clock: a burst per
// source, then a steady refill, each source on its own, and a table that a
// flood from many sources cannot grow.

#include "server/refusal_limit.h"

#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using Clock = RefusalLimit::Clock;

const Clock::time_point T0 = Clock::time_point{} + 1000s;
constexpr std::uint32_t A = 0x0100007Fu;  // 127.0.0.1 in network order
constexpr std::uint32_t B = 0x0200007Fu;

// How many of count refused requests from source at now are answered.
int allowed(RefusalLimit& limit, std::uint32_t source, int count, Clock::time_point now)
{
    int answered = 0;
    for (int i = 0; i < count; ++i)
        answered += limit.allow(source, now) ? 1 : 0;
    return answered;
}

TEST(RefusalLimit, BurstThenTenASecondPerSource)
{
    RefusalLimit limit;
    EXPECT_EQ(allowed(limit, A, 100, T0), REFUSAL_BURST);
    EXPECT_EQ(allowed(limit, B, 100, T0), REFUSAL_BURST) << "another source has a bucket of its own";
    EXPECT_EQ(allowed(limit, A, 1, T0 + 99ms), 0) << "less than a tenth of a second refills nothing";
    EXPECT_EQ(allowed(limit, A, 100, T0 + 100ms), 1);
    EXPECT_EQ(allowed(limit, A, 100, T0 + 1100ms), REFUSALS_PER_SECOND);
    // A steady flood gets ten a second, not more.
    int answered = 0;
    for (int ms = 1101; ms <= 11100; ++ms)
        answered += allowed(limit, A, 3, T0 + std::chrono::milliseconds(ms));
    EXPECT_EQ(answered, 10 * REFUSALS_PER_SECOND);
    // A quiet spell refills the burst, and no more than the burst.
    EXPECT_EQ(allowed(limit, A, 100, T0 + 1h), REFUSAL_BURST);
    // Time going backwards takes nothing away and gives nothing.
    EXPECT_EQ(allowed(limit, A, 100, T0), 0);
}

TEST(RefusalLimit, ManySourcesNeitherGrowTheTableNorFreeAnAnsweredSource)
{
    RefusalLimit limit;
    EXPECT_EQ(allowed(limit, A, REFUSAL_BURST, T0), REFUSAL_BURST);
    // A flood of forged sources, many more than the table holds, each still
    // refilling: some are answered at first, none evicts A's spent bucket.
    int answered = 0;
    for (std::uint32_t i = 0; i < 20 * RefusalLimit::SOURCES; ++i)
        answered += allowed(limit, 0x0A000000u + i, 1, T0 + 1ms);
    EXPECT_LE(answered, static_cast<int>(RefusalLimit::SOURCES));
    EXPECT_GT(answered, 0);
    EXPECT_EQ(allowed(limit, A, 1, T0 + 2ms), 0) << "A's bucket was handed to another source";
    // Once the others are full again their places are free for new sources.
    EXPECT_EQ(allowed(limit, 0x0B000001u, 1, T0 + 1h), 1);
}

}  // namespace
}  // namespace kelvara
