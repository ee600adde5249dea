/*
 * Tests ReconnectBackoff with explicit time points, so no clock is involved. The first table feeds
 * failures, connections and connection ends, and compares the delays that failed() returns. The
 * second test checks held() around the one-minute mark.
 */
#include "mqtt/reconnect_backoff.h"

#include <vector>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

using std::chrono::seconds;

TEST(ReconnectBackoff, GrowsOnEachFailureAndStartsOverOnlyAfterAConnectionHeldAMinute)
{
    // Each event at a second since the start: a failed attempt ('f'), a
    // connection made ('c') or ended ('e'); the delay each failure or end gives.
    const struct {
        const char* name;
        std::vector<std::pair<char, int>> events;
        // The delays double from 1 s and stop at 60.
        std::vector<long> delays;
    } cases[] = {
        {"failures",
         {{'f', 0}, {'f', 1}, {'f', 3}, {'f', 7}, {'f', 15}, {'f', 31}, {'f', 63}, {'f', 123}},
         {1, 2, 4, 8, 16, 32, 60, 60}},
        {"connections that end at once count as failures",
         {{'c', 0}, {'e', 0}, {'c', 1}, {'e', 1}, {'c', 3}, {'e', 4}, {'c', 8}, {'e', 67}},
         {1, 2, 4, 8}},
        {"a connection that held a minute", {{'f', 0}, {'f', 1}, {'c', 3}, {'e', 63}, {'f', 64}}, {1, 2, 1, 2}},
        {"held, then failures", {{'c', 0}, {'e', 100}, {'f', 101}, {'f', 103}}, {1, 2, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReconnectBackoff backoff;
        std::vector<long> delays;
        // An end ('e') is reported through failed() just like a failed attempt. In "a connection
        // that held a minute", f0 and f1 give 1 and 2, the end at 63 comes 60 s after connecting
        // at 3 and gives 1 again, and f64 gives 2.
        for (const auto& [kind, second] : c.events) {
            const ReconnectBackoff::TimePoint at{seconds(second)};
            if (kind == 'c')
                backoff.connected(at);
            else
                delays.push_back(backoff.failed(at).count());
        }
        EXPECT_EQ(delays, c.delays);
    }
}

TEST(ReconnectBackoff, HeldOnlyWhileConnectedForAMinute)
{
    ReconnectBackoff backoff;
    const ReconnectBackoff::TimePoint start{};
    EXPECT_FALSE(backoff.held(start + seconds(100)));
    backoff.connected(start);
    EXPECT_FALSE(backoff.held(start + seconds(59)));
    // Exactly 60 s after connecting already counts as held.
    EXPECT_TRUE(backoff.held(start + seconds(60)));
    // A failure ends the connection, so held() stays false however late it is asked.
    backoff.failed(start + seconds(61));
    EXPECT_FALSE(backoff.held(start + seconds(200)));
}

}  // namespace
}  // namespace kelvara
