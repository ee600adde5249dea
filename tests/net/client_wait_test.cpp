#include "net/client_wait.h"

#include <chrono>
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

// The wait kvpage and kvmqtt start from: the station's client_wait, else the
// default.
TEST(ClientWait, TheStationsClientWaitElseFiveSeconds)
{
    const struct {
        std::optional<int> configured_ms;
        long long ms;
    } cases[] = {{std::nullopt, 5000}, {100, 100}, {12500, 12500}, {300000, 300000}};
    for (const auto& c : cases)
        EXPECT_EQ(client_wait(c.configured_ms).count(), c.ms) << c.configured_ms.value_or(-1);
    EXPECT_EQ(DEFAULT_CLIENT_WAIT_S * 1000, SERVER_REPLY_WAIT.count());
}

// A request may wait for two sweeps: the default wait covers sweeps of up to
// half of it, and the advice rounds two sweeps up to whole seconds.
TEST(ClientWait, TwoSweepsAgainstTheDefaultWait)
{
    const struct {
        std::int64_t sweep_ms;
        std::int64_t longest_ms;
        bool covered;
        std::int64_t covering_s;
    } cases[] = {
        {0, 0, true, 0},        {160, 320, true, 1},    {1000, 2000, true, 2},
        {2499, 4998, true, 5},  {2500, 5000, true, 5},  {2501, 5002, false, 6},
        {3000, 6000, false, 6}, {3001, 6002, false, 7}, {12345, 24690, false, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sweep_ms);
        EXPECT_EQ(longest_answer_ms(c.sweep_ms), c.longest_ms);
        EXPECT_EQ(default_wait_covers(c.sweep_ms), c.covered);
        EXPECT_EQ(wait_covering_s(c.sweep_ms), c.covering_s);
    }
}

}  // namespace
}  // namespace kelvara
