#include "mqtt/reconnect_backoff.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

TEST(ReconnectBackoff, DoublesFromOneSecondUpToSixtyAndStartsOverAfterReset)
{
    ReconnectBackoff backoff;
    const long expected[] = {1, 2, 4, 8, 16, 32, 60, 60, 60};
    for (const long seconds : expected)
        EXPECT_EQ(backoff.next_delay().count(), seconds);
    backoff.reset();
    EXPECT_EQ(backoff.next_delay().count(), 1);
    EXPECT_EQ(backoff.next_delay().count(), 2);
}

}  // namespace
}  // namespace kelvara
