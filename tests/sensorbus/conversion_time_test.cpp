// Chips that take time to convert: the simulated conversion time and DONE
// bit, and the sweep's opt-in wait for each chip before reading it.

#include <chrono>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sensorbus/ds1621_sensor.h"
#include "sensorbus/sensor_sweep.h"
#include "sensorbus/sim_lines.h"
#include "tests/sensorbus/recording_lines.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

using test::RecordingLines;
using test::ScopedEnv;

void no_wait(int) {}

constexpr SweepOptions kAwait{true};

// The bus's pauses only advance the bus clock here, so the chips' time is
// exactly the pauses asked for.
class NoSleep : public ::testing::Test {
protected:
    void SetUp() override { previous_ = set_sleep_hook(no_wait); }
    void TearDown() override { set_sleep_hook(previous_); }

private:
    SleepHook previous_ = nullptr;
};

TEST(SimConversionTime, AtSuffixParsesOnlyDigitsUpToTheCap)
{
    struct Case {
        const char* name;
        bool ok;
        int convert_ms;
    } cases[] = {
        {"sim:21.5@750", true, 750},      {"sim:21.5@0", true, 0},         {"sim:21.5@10000", true, 10000},
        {"sim:-3@1", true, 1},            {"sim:21.5", true, 0},           {"sim:21.5@", false, 0},
        {"sim:21.5@-5", false, 0},        {"sim:21.5@+5", false, 0},       {"sim:21.5@10001", false, 0},
        {"sim:21.5@99999999999999", false, 0}, {"sim:21.5@7.5", false, 0}, {"sim:21.5@ 5", false, 0},
        {"sim:21.5@75x", false, 0},       {"sim:21.5@750@5", false, 0},    {"sim:@750", false, 0},
        {"sim:-@750", false, 0},          {"sim:nak@750", false, 0},       {"sim:hold@750", false, 0},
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

TEST_F(NoSleep, SlowChipKeepsItsPowerUpWordAndDoneClearUntilItsTimeHasPassed)
{
    ScopedEnv port("KELVARA_COM3", "sim:21.5@750,22");
    DS1621Sensor sensor;
    sensor.open(3);
    for (int n : {1, 2}) {
        sensor.select_sensor(n);
        EXPECT_EQ(sensor.read_config() & DS1621_CONFIG_DONE, 0) << "sensor " << n << " idles after power-up";
        EXPECT_EQ(sensor.last_error, 0);
    }

    sensor.select_sensor(2);
    ASSERT_EQ(sensor.start_convert(), 0);
    EXPECT_NE(sensor.read_config() & DS1621_CONFIG_DONE, 0) << "a chip without @MS converts at once";
    EXPECT_EQ(sensor.read_temperature(), 22 * 256);

    sensor.select_sensor(1);
    ASSERT_EQ(sensor.start_convert(), 0);
    EXPECT_EQ(sensor.read_config() & DS1621_CONFIG_DONE, 0);
    EXPECT_EQ(sensor.read_temperature(), 0);
    sleep_ms(500);
    ASSERT_EQ(sensor.start_convert(), 0);  // converting already: the time runs on
    sleep_ms(249);
    EXPECT_EQ(sensor.read_config() & DS1621_CONFIG_DONE, 0) << "749 ms";
    EXPECT_EQ(sensor.read_temperature(), 0) << "749 ms";
    sleep_ms(1);
    EXPECT_NE(sensor.read_config() & DS1621_CONFIG_DONE, 0) << "750 ms";
    EXPECT_EQ(sensor.read_temperature(), 0x1580) << "750 ms";
    EXPECT_EQ(sensor.last_error, 0);

    // Power lost: the chip idles again with its power-up content.
    sensor.i2c_bus().power_down();
    sensor.i2c_bus().power_up();
    EXPECT_EQ(sensor.read_config() & DS1621_CONFIG_DONE, 0);
    EXPECT_EQ(sensor.read_temperature(), 0);
    ASSERT_EQ(sensor.start_convert(), 0);
    sleep_ms(749);
    EXPECT_EQ(sensor.read_temperature(), 0);
    sleep_ms(1);
    EXPECT_EQ(sensor.read_temperature(), 0x1580);
    sensor.close();
}

TEST(SweepOptionsFromEnvironment, OnlyAOneTurnsTheWaitOn)
{
    struct Case {
        std::vector<const char*> entries;
        bool await;
    } cases[] = {
        {{}, false},
        {{"KELVARA_AWAIT_CONVERSION=1"}, true},
        {{"PATH=/bin", "KELVARA_AWAIT_CONVERSION=1", "HOME=/"}, true},
        {{"KELVARA_AWAIT_CONVERSION=0"}, false},
        {{"KELVARA_AWAIT_CONVERSION="}, false},
        {{"KELVARA_AWAIT_CONVERSION=yes"}, false},
        {{"KELVARA_AWAIT_CONVERSION=11"}, false},
        {{"KELVARA_AWAIT_CONVERSION= 1"}, false},
        {{"KELVARA_AWAIT_CONVERSIONS=1"}, false},
        {{"XKELVARA_AWAIT_CONVERSION=1"}, false},
        {{"KELVARA_AWAIT_CONVERSION"}, false},
    };
    for (const Case& c : cases) {
        std::vector<const char*> environment = c.entries;
        environment.push_back(nullptr);
        EXPECT_EQ(sweep_options_from_environment(environment.data()).await_conversion, c.await)
            << (c.entries.empty() ? "(empty)" : c.entries[c.entries.size() > 1 ? 1 : 0]);
    }
    EXPECT_FALSE(sweep_options_from_environment(nullptr).await_conversion);
}

// Real time, no sleep hook: what the sweep gets from chips still converting,
// and what the wait costs.
TEST(SweepOfSlowChips, ReadsZeroWithoutTheWaitAndTheTemperaturesWithIt)
{
    ScopedEnv port("KELVARA_COM3", "sim:21.5@750,22@750");
    // Power-up, bus reset and a pause after each of the eight starts.
    const auto floor = std::chrono::milliseconds(SWEEP_FLOOR_MS);
    using clock = std::chrono::steady_clock;

    auto start = clock::now();
    const Readings plain = sweep_sensors(3, 1, 2);
    const auto plain_time = clock::now() - start;
    start = clock::now();
    const Readings awaited = sweep_sensors(3, 1, 2, kAwait);
    const auto await_time = clock::now() - start;

    for (int i : {0, 1}) {
        EXPECT_EQ(plain.word[i], 0) << "sensor " << i + 1 << " is read before its conversion is done";
        EXPECT_EQ(plain.status[i], 0) << "sensor " << i + 1;
        EXPECT_EQ(awaited.status[i], 0) << "sensor " << i + 1;
    }
    EXPECT_EQ(awaited.word[0], 0x1580);
    EXPECT_EQ(awaited.word[1], 0x1600);
    EXPECT_GE(await_time, std::chrono::milliseconds(750));
    EXPECT_LE(await_time, (floor + std::chrono::milliseconds(750)) * 11 / 10);
    std::printf("sweep of sim:21.5@750,22@750, sensors 1-2: %lld ms plain, %lld ms with the wait\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(plain_time).count()),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(await_time).count()));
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
        ScopedEnv com1("KELVARA_COM1", c.device);
        const Readings sweep = sweep_sensors(1, 1, c.last, kAwait);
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
        ScopedEnv com1("KELVARA_COM1", devices[i]);
        sweep_sensors(1, 1, 2);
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
