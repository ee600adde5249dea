// Readings keep their range within the eight sensors, whatever range they
// were made for; where the sensors could not be read at all, every sensor of
// the range carries the status, no slot outside it.

#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "common/readings.h"

namespace kelvara {
namespace {

// Collects the numbers that sensors() walks, so a range can be compared as a list.
std::vector<int> walked(const Readings& readings)
{
    std::vector<int> sensors;
    for (int n : readings.sensors())
        sensors.push_back(n);
    return sensors;
}

struct RangeCase {
    int first;
    int last;
    // The kept range can be empty, with last below first: 3-2 stays 3-2, 9-12 becomes 9-8 and -4
    // to -1 becomes 1-0. None of these walks a sensor.
    int kept_first;  // the range the readings keep
    int kept_last;
    std::vector<int> sensors;
};

TEST(ReadingsRange, IsCutToTheSensorsThatExist)
{
    const RangeCase cases[] = {
        {1, 8, 1, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
        {2, 4, 2, 4, {2, 3, 4}},
        {0, 9, 1, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
        {-5, 2, 1, 2, {1, 2}},
        {7, 200, 7, 8, {7, 8}},
        {3, 2, 3, 2, {}},
        {9, 12, 9, 8, {}},
        {-4, -1, 1, 0, {}},
        {-2147483647 - 1, 2147483647, 1, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const RangeCase& c : cases) {
        const Readings readings = Readings::of_range(c.first, c.last);
        EXPECT_EQ(readings.first(), c.kept_first) << c.first << "-" << c.last;
        EXPECT_EQ(readings.last(), c.kept_last) << c.first << "-" << c.last;
        EXPECT_EQ(walked(readings), c.sensors) << c.first << "-" << c.last;
        // covers is checked from -1 to 10, past both ends of the eight sensors, and must agree
        // exactly with the kept range.
        for (int n = -1; n <= 10; ++n)
            EXPECT_EQ(readings.covers(n), n >= c.kept_first && n <= c.kept_last)
                << c.first << "-" << c.last << " " << n;
    }
}

// A request's part of a wider sweep keeps the sweep's slots.
TEST(ReadingsRange, WithRangeKeepsTheSlotsAndCutsTheRange)
{
    Readings sweep = Readings::of_range(1, 8);
    sweep.word = {1, 2, 3, 4, 5, 6, 7, 8};
    sweep.status = {0, -13, 0, 0, 0, 0, 0, -11};
    sweep.taken_unix_s = 42;
    // with_range cuts 0-2 to 1-2 but keeps every word and status slot, including those outside the
    // new range, along with the sweep's time.
    const Readings part = sweep.with_range(0, 2);
    EXPECT_EQ(walked(part), (std::vector<int>{1, 2}));
    EXPECT_EQ(part.word, sweep.word);
    EXPECT_EQ(part.status, sweep.status);
    EXPECT_EQ(part.taken_unix_s, 42);
}

struct FailedCase {
    int first;
    int last;
    std::array<int, 8> status;
};

TEST(FailedReadings, EverySensorOfTheRangeCarriesTheStatus)
{
    // Status -30 must land only in the slots of the cut range, and every word stays zero. 3-2
    // marks no slot, and 0-9 marks all eight.
    const FailedCase cases[] = {
        {1, 1, {-30, 0, 0, 0, 0, 0, 0, 0}}, {2, 4, {0, -30, -30, -30, 0, 0, 0, 0}},
        {8, 8, {0, 0, 0, 0, 0, 0, 0, -30}}, {0, 9, {-30, -30, -30, -30, -30, -30, -30, -30}},
        {3, 2, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const FailedCase& c : cases) {
        const Readings readings = failed_readings(c.first, c.last, -30);
        // Failed readings keep the same cut range that of_range gives for the same ends.
        EXPECT_EQ(readings.first(), Readings::of_range(c.first, c.last).first());
        EXPECT_EQ(readings.last(), Readings::of_range(c.first, c.last).last());
        EXPECT_EQ(readings.status, c.status) << c.first << "-" << c.last;
        EXPECT_EQ(readings.word, (std::array<std::int16_t, 8>{})) << c.first << "-" << c.last;
    }
    // For example, a failed sweep asked for 0 to 9 reports 1-8.
    const Readings beyond = failed_readings(0, 9, -30);
    EXPECT_EQ(beyond.first(), 1);
    EXPECT_EQ(beyond.last(), 8);
}

}  // namespace
}  // namespace kelvara
