// The reply budgets per source address, with an injected clock: the figures
// kvserver serves with (written out here, not taken from the code), a burst
// and a steady rate at several sending rates, each source on its own, and a
// table that a flood from many sources cannot grow.

#include "server/reply_budget.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>

#include <gtest/gtest.h>

#include "server/server_loop.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using Clock = ReplyBudget::Clock;

const Clock::time_point T0 = Clock::time_point{} + 1000s;
constexpr std::uint32_t A = 0x0100007Fu;  // 127.0.0.1 in network order
constexpr std::uint32_t B = 0x0200007Fu;

// How many of count requests from source at now are allowed.
int allowed(ReplyBudget& budget, std::uint32_t source, int count, Clock::time_point now)
{
    int answered = 0;
    for (int i = 0; i < count; ++i)
        answered += budget.allow(source, now) ? 1 : 0;
    return answered;
}

// The two budgets of a serving kvserver.
struct Budgets {
    std::unique_ptr<ServerRoom> room = std::make_unique<ServerRoom>([](const char*, std::size_t) { return true; });
    ReplyBudget& of(bool refusals) { return refusals ? room->refusals : room->readings; }
};

struct SteadyCase {
    const char* name;
    bool refusals;        // the refused requests' budget, else the readings'
    int burst;            // documented
    int per_second;       // documented
    int sent_per_second;  // the source's steady sending rate
    int answered_in_10s;  // after the burst was spent: its rate, or all sent when below it
};

void PrintTo(const SteadyCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReplyBudgetRate : public ::testing::TestWithParam<SteadyCase> {};

// The burst at once, then, sending steadily for 10 s, what the rate allows:
// no fraction of a refill lost to rounding, at any sending rate.
TEST_P(ReplyBudgetRate, BurstThenTheSteadyRateAtAnySendingRate)
{
    const SteadyCase& c = GetParam();
    Budgets budgets;
    ReplyBudget& budget = budgets.of(c.refusals);
    EXPECT_EQ(allowed(budget, A, 10 * c.burst, T0), c.burst);
    const Clock::duration gap = std::chrono::duration_cast<Clock::duration>(1s) / c.sent_per_second;
    int answered = 0;
    for (Clock::time_point at = T0 + gap; at <= T0 + 10s; at += gap)
        answered += allowed(budget, A, 1, at);
    EXPECT_EQ(answered, c.answered_in_10s);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplyBudgetRate,
                         ::testing::Values(SteadyCase{"refusals_at_5_a_second", true, 20, 10, 5, 50},
                                           SteadyCase{"refusals_at_500_a_second", true, 20, 10, 500, 100},
                                           SteadyCase{"refusals_at_10000_a_second", true, 20, 10, 10000, 100},
                                           SteadyCase{"refusals_at_3125_a_second", true, 20, 10, 3125, 100},
                                           SteadyCase{"readings_at_20_a_second", false, 300, 50, 20, 200},
                                           SteadyCase{"readings_at_2000_a_second", false, 300, 50, 2000, 500},
                                           SteadyCase{"readings_at_100000_a_second", false, 300, 50, 100000, 500}));

TEST(ReplyBudget, RefillComesInWholeRepliesAndNeverBeyondTheBurst)
{
    Budgets budgets;
    ReplyBudget& refusals = budgets.of(true);
    EXPECT_EQ(allowed(refusals, A, 100, T0), 20);
    EXPECT_EQ(allowed(refusals, B, 100, T0), 20) << "another source has a bucket of its own";
    EXPECT_EQ(allowed(refusals, A, 1, T0 + 99ms), 0) << "less than a tenth of a second refills nothing";
    EXPECT_EQ(allowed(refusals, A, 100, T0 + 100ms), 1);
    EXPECT_EQ(allowed(refusals, A, 100, T0 + 1100ms), 10);
    // A quiet spell refills the burst, and no more than the burst.
    EXPECT_EQ(allowed(refusals, A, 100, T0 + 1h), 20);
    // Time going backwards takes nothing away and gives nothing.
    EXPECT_EQ(allowed(refusals, A, 100, T0), 0);
}

// Honest use never meets the readings' budget: 256 queued and a newcomer from
// one address at once, and an office of 100 machines behind one NAT address,
// each asking every 3 s, for an hour.
TEST(ReplyBudget, HonestUseIsNeverLimited)
{
    Budgets budgets;
    ReplyBudget& readings = budgets.of(false);
    EXPECT_EQ(allowed(readings, A, 257, T0), 257);
    const Clock::time_point later = T0 + 1min;
    int answered = 0;
    for (int second = 0; second < 3600; second += 3) {
        for (int machine = 0; machine < 100; ++machine)
            answered += allowed(readings, B, 1, later + std::chrono::seconds(second) + machine * 30ms);
    }
    EXPECT_EQ(answered, 1200 * 100);
}

TEST(ReplyBudget, ManySourcesNeitherGrowTheTableNorFreeASpentSource)
{
    for (const bool refusals : {true, false}) {
        Budgets budgets;
        ReplyBudget& budget = budgets.of(refusals);
        const int burst = refusals ? 20 : 300;
        EXPECT_EQ(allowed(budget, A, burst, T0), burst);
        // A flood of forged sources, many more than the table holds, each
        // still refilling: none takes A's spent bucket.
        int answered = 0;
        for (std::uint32_t i = 0; i < 20 * ReplyBudget::SOURCES; ++i)
            answered += allowed(budget, 0x0A000000u + i, 1, T0 + 1ms);
        if (refusals) {
            // A full table leaves a new source unanswered: a refusal is worth no eviction.
            EXPECT_LE(answered, static_cast<int>(ReplyBudget::SOURCES));
            EXPECT_GT(answered, 0);
        }
        else {
            // A newcomer with a reading to ask for takes the fullest neighbour's place.
            EXPECT_EQ(answered, static_cast<int>(20 * ReplyBudget::SOURCES));
        }
        EXPECT_EQ(allowed(budget, A, 1, T0 + 2ms), 0) << "A's bucket was handed to another source";
        // Once the others are full again their places are free for new sources.
        EXPECT_EQ(allowed(budget, 0x0B000001u, 1, T0 + 1h), 1);
    }
}

}  // namespace
}  // namespace kelvara
