// Chips that take time to convert: the simulated conversion time and DONE
// bit, and the sweep's opt-in wait for each chip before reading it.

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sensorbus/bus_clock.h"
#include "sensorbus/ds1621.h"
#include "sensorbus/sensor_sweep.h"
#include "sensorbus/sim_lines.h"
#include "tests/sensorbus/recording_lines.h"
#include "tests/support/no_pauses.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

using test::RecordingLines;

constexpr SweepOptions kAwait{true};

// The bus's pauses only advance the bus clock here, so the chips' time is
// exactly the pauses asked for.
class NoSleep : public test::WithoutPauses {};

TEST(SimConversionTime, AtSuffixParsesOnlyDigitsUpToTheCap)
{
    struct Case {
        const char* name;
        bool ok;
        int convert_ms;
    } cases[] = {
        {"sim:21.5@750", true, 750},
        {"sim:21.5@0", true, 0},
        {"sim:21.5@10000", true, 10000},
        {"sim:-3@1", true, 1},
        {"sim:21.5", true, 0},
        {"sim:21.5@", false, 0},
        {"sim:21.5@-5", false, 0},
        {"sim:21.5@+5", false, 0},
        {"sim:21.5@10001", false, 0},
        {"sim:21.5@99999999999999", false, 0},
        {"sim:21.5@7.5", false, 0},
        {"sim:21.5@ 5", false, 0},
        {"sim:21.5@75x", false, 0},
        {"sim:21.5@750@5", false, 0},
        {"sim:@750", false, 0},
        {"sim:-@750", false, 0},
        {"sim:nak@750", false, 0},
        {"sim:hold@750", false, 0},
        {"sim:21.5@750,22@5,nak", true, 750},
    };
    for (const Case& c : cases) {
        SimChipSetup chips[8];
        ASSERT_EQ(parse_sim_device(c.name, chips), c.ok) << c.name;
        if (!c.ok)
            continue;
        EXPECT_EQ(chips[0].convert_ms, c.convert_ms) << c.name;
        EXPECT_EQ(chips[0].kind, SimChipKind::normal) << c.name;
    }
}

// The chip at sensor n of a bus on COM3, as the tests below read it.
struct Chip {
    I2CBus& bus;
    int address;

    bool done()
    {
        std::uint8_t config = 0xFF;
        EXPECT_EQ(ds1621::read_config(bus, address, config), 0);
        return (config & 0x80) != 0;  // DONE
    }
    std::int16_t word()
    {
        std::int16_t word = 0x55;
        EXPECT_EQ(ds1621::read_temperature(bus, address, word), 0);
        return word;
    }
    int start() { return ds1621::start_convert(bus, address); }
};

TEST_F(NoSleep, SlowChipKeepsItsPowerUpWordAndDoneClearUntilItsTimeHasPassed)
{
    const LineDevice com3_device{"sim:21.5@750,22"};
    I2CBus bus;
    bus.open(com3_device);
    Chip slow{bus, 0x90};
    Chip quick{bus, 0x92};
    EXPECT_FALSE(slow.done()) << "sensor 1 idles after power-up";
    EXPECT_FALSE(quick.done()) << "sensor 2 idles after power-up";

    ASSERT_EQ(quick.start(), 0);
    EXPECT_TRUE(quick.done()) << "a chip without @MS converts at once";
    EXPECT_EQ(quick.word(), 22 * 256);

    ASSERT_EQ(slow.start(), 0);
    EXPECT_FALSE(slow.done());
    EXPECT_EQ(slow.word(), 0);
    sleep_ms(500);
    ASSERT_EQ(slow.start(), 0);  // converting already: the time runs on
    sleep_ms(249);
    EXPECT_FALSE(slow.done()) << "749 ms";
    EXPECT_EQ(slow.word(), 0) << "749 ms";
    sleep_ms(1);
    EXPECT_TRUE(slow.done()) << "750 ms";
    EXPECT_EQ(slow.word(), 0x1580) << "750 ms";

    // Power lost: the chip idles again with its power-up content.
    bus.power_down();
    bus.power_up();
    EXPECT_FALSE(slow.done());
    EXPECT_EQ(slow.word(), 0);
    ASSERT_EQ(slow.start(), 0);
    sleep_ms(749);
    EXPECT_EQ(slow.word(), 0);
    sleep_ms(1);
    EXPECT_EQ(slow.word(), 0x1580);
    bus.close();
}

// What the sweep gets from chips still converting, and what the wait costs,
// on the bus clock: the pauses advance it exactly as real sleeps would, so
// the figures do not depend on how busy the machine is.
TEST_F(NoSleep, SweepOfSlowChipsReadsZeroWithoutTheWaitAndTheTemperaturesWithIt)
{
    const LineDevice com3_device{"sim:21.5@750,22@750"};
    // Power-up 100 ms, bus reset 50 ms, 50 ms after each of the eight starts.
    constexpr std::int64_t plain_ms = 100 + 50 + 8 * 50;

    BusInstant start = bus_now();
    const Readings plain = sweep_sensors(com3_device, 1, 2);
    const std::int64_t plain_time = bus_ms_since(start);
    start = bus_now();
    const Readings awaited = sweep_sensors(com3_device, 1, 2, kAwait);
    const std::int64_t await_time = bus_ms_since(start);

    for (int i : {0, 1}) {
        EXPECT_EQ(plain.word[i], 0) << "sensor " << i + 1 << " is read before its conversion is done";
        EXPECT_EQ(plain.status[i], 0) << "sensor " << i + 1;
        EXPECT_EQ(awaited.status[i], 0) << "sensor " << i + 1;
    }
    EXPECT_EQ(awaited.word[0], 0x1580);
    EXPECT_EQ(awaited.word[1], 0x1600);
    EXPECT_GE(plain_time, plain_ms);
    // The chips convert side by side: the wait costs the 750 ms from the
    // first start, not a conversion per chip (which would be 1650 ms). The
    // margin is for a machine so loaded that real time outruns the pauses.
    EXPECT_GE(await_time, 100 + 50 + 750);
    EXPECT_LT(await_time, 100 + 50 + 750 + 400);
    std::printf("sweep of sim:21.5@750,22@750, sensors 1-2 on the bus clock: %lld ms plain, %lld ms with the wait\n",
                static_cast<long long>(plain_time), static_cast<long long>(await_time));
}

// The pauses a sweep asks for, in order, and the number of CTS reads.
struct Pauses {
    std::vector<int> waits;
    int cts_reads = 0;
};

Pauses pauses_of(const RecordingLines& lines)
{
    Pauses p;
    for (const std::string& call : lines.calls) {
        if (call[0] == 'W')
            p.waits.push_back(std::stoi(call.substr(1)));
        else if (call == "C")
            ++p.cts_reads;
    }
    return p;
}

// With the wait the eight chips are started back to back, with no pause
// between them, and convert side by side; each is then polled from its own
// start, so the sweep waits about as long as the slowest chip.
TEST(AwaitSweepPauses, StartsBackToBackThenPollsEveryTenMillisecondsUntilDoneOrTheLimit)
{
    struct Case {
        const char* device;
        int last;
        int polls;             // 10 ms pauses after power-up and settle
        std::int16_t word[2];  // sensors 1 and 2
    } cases[] = {
        // Sensor 1 polled up to its 750 ms; sensor 2, started with it, is done by then.
        {"rec:sim:21.5@750,22@750", 2, 75, {0x1580, 0x1600}},
        {"rec:sim:21.5@750,22@800", 2, 75 + 5, {0x1580, 0x1600}},
        {"rec:sim:21.5@800,22@750", 2, 80, {0x1580, 0x1600}},
        {"rec:sim:21.5@100,22@100", 2, 10, {0x1580, 0x1600}},
        // Never done: polls until the next would come after 1200 ms.
        {"rec:sim:21.5@5000", 1, 120, {0, 0}},
        // Quick chips, absent and failing ones: no pause at all.
        {"rec:sim:21.5,22", 2, 0, {0x1580, 0x1600}},
        {"rec:sim:-,nak", 2, 0, {0, 0}},
    };
    for (const Case& c : cases) {
        RecordingLines lines;
        const LineDevice com1_device{c.device, &lines};
        const Readings sweep = sweep_sensors(com1_device, 1, c.last, kAwait);
        const Pauses p = pauses_of(lines);

        // Power-up and settle, then no pause until the polls.
        std::vector<int> expected{100, 50};
        expected.insert(expected.end(), c.polls, 10);
        EXPECT_EQ(p.waits, expected) << c.device;
        const int after_first_start = std::accumulate(p.waits.begin() + 2, p.waits.end(), 0);
        EXPECT_LE(after_first_start, 1200) << c.device;
        for (int n = 1; n <= c.last; ++n)
            EXPECT_EQ(sweep.word[n - 1], c.word[n - 1]) << c.device << " sensor " << n;
    }
}

TEST(AwaitSweepPauses, WithoutTheOptionASlowChipChangesNothingOnTheLines)
{
    std::string calls[2];
    const char* devices[] = {"rec:sim:21.5,22", "rec:sim:21.5@750,22@750"};
    for (int i = 0; i < 2; ++i) {
        RecordingLines lines;
        const LineDevice com1_device{devices[i], &lines};
        sweep_sensors(com1_device, 1, 2);
        calls[i] = lines.joined();
    }
    // Only the words differ, so compare everything but the data bits read:
    // the same number of calls and the same pauses.
    EXPECT_EQ(std::count(calls[0].begin(), calls[0].end(), ' '), std::count(calls[1].begin(), calls[1].end(), ' '));
    EXPECT_EQ(calls[0].find("W10 "), std::string::npos);
    EXPECT_EQ(calls[1].find("W10 "), std::string::npos);
}

}  // namespace
}  // namespace kelvara
