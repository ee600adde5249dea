// Readings where the sensors could not be read at all: every sensor of the
// range carries the status, no slot outside it and none beyond the eight.

#include <array>

#include <gtest/gtest.h>

#include "common/readings.h"

namespace kelvara {
namespace {

struct FailedCase {
    int first;
    int last;
    std::array<int, 8> status;
};

TEST(FailedReadings, EverySensorOfTheRangeCarriesTheStatus)
{
    const FailedCase cases[] = {
        {1, 1, {-30, 0, 0, 0, 0, 0, 0, 0}}, {2, 4, {0, -30, -30, -30, 0, 0, 0, 0}},
        {8, 8, {0, 0, 0, 0, 0, 0, 0, -30}}, {0, 9, {-30, -30, -30, -30, -30, -30, -30, -30}},
        {3, 2, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const FailedCase& c : cases) {
        const Readings readings = failed_readings(c.first, c.last, -30);
        EXPECT_EQ(readings.first, c.first);
        EXPECT_EQ(readings.last, c.last);
        EXPECT_EQ(readings.status, c.status) << c.first << "-" << c.last;
        EXPECT_EQ(readings.word, (std::array<std::int16_t, 8>{})) << c.first << "-" << c.last;
    }
}

}  // namespace
}  // namespace kelvara
