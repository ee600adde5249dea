// The reply budgets per source address, with an injected clock: the figures
// kvserver serves with (written out here, not taken from the code), a burst
// and a steady rate at several sending rates, with the slip of one reply in
// 64 over the budget and the trusted sources that have none, each source on
// its own, and a table that a flood from many sources cannot grow.

#include "server/reply_budget.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "server/server_loop.h"
#include "server/server_options.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using Clock = ReplyBudget::Clock;

const Clock::time_point T0 = Clock::time_point{} + 1000s;
constexpr std::uint32_t A = 0x0100007Fu;  // 127.0.0.1 in network order
constexpr std::uint32_t B = 0x0200007Fu;  // 127.0.0.2
constexpr std::uint32_t C = 0x0101A8C0u;  // 192.168.1.1

// How many of count requests from source at now are allowed.
int allowed(ReplyBudget& budget, std::uint32_t source, int count, Clock::time_point now)
{
    int answered = 0;
    for (int i = 0; i < count; ++i)
        answered += budget.allow(source, now) ? 1 : 0;
    return answered;
}

int allowed(ReplyBudget& budget, const IpAddress& source, int count, Clock::time_point now)
{
    int answered = 0;
    for (int i = 0; i < count; ++i)
        answered += budget.allow(source, now) ? 1 : 0;
    return answered;
}

const std::vector<IpAddress> NO_ONE;

// The two budgets of a serving kvserver, trusting what kvserver trusts by
// default, or the sources given.
struct Budgets {
    explicit Budgets(std::vector<IpAddress> trusted = ServerOptions{}.trusted)
    {
        room->readings.trust(trusted);
        room->refusals.trust(trusted);
    }
    std::unique_ptr<LoopState> room = std::make_unique<LoopState>([](const char*, std::size_t) { return true; });
    ReplyBudget& of(bool refusals) { return refusals ? room->refusals : room->readings; }
};

enum class Trusting { default_list, empty_list };

struct SteadyCase {
    const char* name;
    bool refusals;  // the refused requests' budget, else the readings'
    Trusting trusting;
    std::uint32_t source;
    int burst;            // sent at once: ten times the documented burst
    int first_answered;   // of those: the burst, and one in 64 of the rest
    int sent_per_second;  // the source's steady sending rate
    int answered_in_10s;  // after the burst was spent: its rate, or all sent when below it, and the slips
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
    Budgets budgets = c.trusting == Trusting::default_list ? Budgets() : Budgets(NO_ONE);
    ReplyBudget& budget = budgets.of(c.refusals);
    EXPECT_EQ(allowed(budget, c.source, 10 * c.burst, T0), c.first_answered);
    const Clock::duration gap = std::chrono::duration_cast<Clock::duration>(1s) / c.sent_per_second;
    int answered = 0;
    for (Clock::time_point at = T0 + gap; at <= T0 + 10s; at += gap)
        answered += allowed(budget, c.source, 1, at);
    EXPECT_EQ(answered, c.answered_in_10s);
}

// Refusals: a burst of 20 and 10 a second; readings: 300 and 50 a second.
// Over the budget one request in 64 is answered: at T0 the 180 (2,700) over
// the burst give 2 (42) slips, and 52 (12) count on towards the next.
constexpr auto DEFAULT = Trusting::default_list;
constexpr auto EMPTY = Trusting::empty_list;
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyBudgetRate,
    ::testing::Values(SteadyCase{"refusals_at_5_a_second", true, DEFAULT, C, 20, 22, 5, 50},
                      // 100 within the rate, and (4,900 + 52) / 64 slips.
                      SteadyCase{"refusals_at_500_a_second", true, DEFAULT, C, 20, 22, 500, 177},
                      SteadyCase{"refusals_at_10000_a_second", true, DEFAULT, C, 20, 22, 10000, 1661},
                      SteadyCase{"refusals_at_3125_a_second", true, DEFAULT, C, 20, 22, 3125, 587},
                      SteadyCase{"readings_at_20_a_second", false, DEFAULT, C, 300, 342, 20, 200},
                      // 500 within the rate, and (19,500 + 12) / 64 slips.
                      SteadyCase{"readings_at_2000_a_second", false, DEFAULT, C, 300, 342, 2000, 804},
                      SteadyCase{"readings_at_100000_a_second", false, DEFAULT, C, 300, 342, 100000, 16117},
                      // Loopback's 127.0.0.1 is trusted by default: no budget at all.
                      SteadyCase{"trusted_readings_at_100000_a_second", false, DEFAULT, A, 300, 3000, 100000, 1000000},
                      SteadyCase{"trusted_refusals_at_3125_a_second", true, DEFAULT, A, 20, 200, 3125, 31250},
                      // The rest of loopback is not.
                      SteadyCase{"untrusted_127_0_0_2_readings_at_2000_a_second", false, DEFAULT, B, 300, 342, 2000,
                                 804},
                      // An empty list trusts no one, loopback included.
                      SteadyCase{"empty_list_readings_at_2000_a_second", false, EMPTY, A, 300, 342, 2000, 804},
                      SteadyCase{"empty_list_refusals_at_500_a_second", true, EMPTY, A, 20, 22, 500, 177}));

// The slip is one reply in 64 of what is over the budget, from the first
// request over it, and takes nothing from the bucket.
TEST(ReplyBudget, SlipAnswersEverySixtyFourthRequestOverTheBudget)
{
    ReplyBudget budget(20, 10, ReplyBudget::WhenFull::refuse);
    EXPECT_EQ(allowed(budget, C, 20, T0), 20);
    EXPECT_EQ(allowed(budget, C, 63, T0), 0);
    EXPECT_EQ(allowed(budget, C, 1, T0), 1) << "the 64th over the budget";
    EXPECT_EQ(allowed(budget, C, 63, T0), 0);
    EXPECT_EQ(allowed(budget, C, 1, T0), 1);
    // The slips took nothing: a tenth of a second refills one reply.
    EXPECT_EQ(allowed(budget, C, 1, T0 + 100ms), 1);
    // Without a slip nothing over the budget is answered.
    ReplyBudget strict(20, 10, ReplyBudget::WhenFull::refuse, 0);
    EXPECT_EQ(allowed(strict, C, 20 + 10 * 64, T0), 20);
}

TEST(ReplyBudget, RefillComesInWholeRepliesAndNeverBeyondTheBurst)
{
    // Without the slip, to see the bucket alone.
    ReplyBudget refusals(REFUSAL_BURST, REFUSALS_PER_SECOND, ReplyBudget::WhenFull::refuse, 0);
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
    Budgets budgets(NO_ONE);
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
        Budgets budgets(NO_ONE);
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

IpAddress ip(const char* text)
{
    return *parse_ip_address(text);
}

// An IPv6 source is budgeted by its /64: a host that hops from address to
// address within its network (its interface id is its own to choose) finds
// the same spent bucket, while another network has a bucket of its own. An
// IPv4-mapped source is its IPv4 address. Trust is for an address itself.
TEST(ReplyBudget, AnIPv6SourceIsBudgetedByItsSlash64)
{
    const struct {
        const char* what;
        std::vector<IpAddress> trusted;
        const char* spender;  // spends the burst of the readings' budget
        const char* next;     // then asks 10 times
        int answered;
    } cases[] = {
        {"the same address", NO_ONE, "2001:db8:1:2::10", "2001:db8:1:2::10", 0},
        {"another address of the /64", NO_ONE, "2001:db8:1:2::10", "2001:db8:1:2:ffff:ffff:ffff:ffff", 0},
        {"a privacy address of the /64", NO_ONE, "2001:db8:1:2::10", "2001:db8:1:2:8d3c:1a2b:77e1:2f01", 0},
        {"the next /64", NO_ONE, "2001:db8:1:2::10", "2001:db8:1:3::10", 10},
        {"another /48", NO_ONE, "2001:db8:1:2::10", "2001:db8:2:2::10", 10},
        {"an IPv4-mapped address and its IPv4 one", NO_ONE, "::ffff:192.168.1.1", "192.168.1.1", 0},
        {"IPv4 neighbours", NO_ONE, "192.168.1.1", "192.168.1.2", 10},
        {"::1, trusted by default", ServerOptions{}.trusted, "::1", "::1", 10},
        {"127.0.0.1 reaching a dual-stack socket", ServerOptions{}.trusted, "::ffff:127.0.0.1", "::ffff:127.0.0.1", 10},
        {"::2 beside a trusted ::1", ServerOptions{}.trusted, "::2", "::2", 0},
        {"a trusted address's /64 neighbour", {ip("2001:db8::1")}, "2001:db8::2", "2001:db8::3", 0},
        {"a trusted address", {ip("2001:db8::1")}, "2001:db8::1", "2001:db8::1", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Budgets budgets(c.trusted);
        ReplyBudget& readings = budgets.of(false);
        EXPECT_EQ(allowed(readings, ip(c.spender), 300, T0), 300);
        // The slip would answer one in 64: ten stay below it.
        EXPECT_EQ(allowed(readings, ip(c.next), 10, T0), c.answered);
    }
}

TEST(BudgetKey, IPv6IsItsSlash64AndIPv4Itself)
{
    EXPECT_EQ(budget_key(ip("2001:db8:1:2:3:4:5:6")), ip("2001:db8:1:2::"));
    EXPECT_EQ(budget_key(ip("192.0.2.7")), ip("::ffff:192.0.2.7"));
    EXPECT_NE(budget_key(ip("::1")), budget_key(ip("0.0.0.1")));
}

}  // namespace
}  // namespace kelvara
