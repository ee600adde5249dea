// The simulated port's adapter options: a line call that takes time and a
// CTS that reports SDA late. Both are seen through the port as the bus sees
// them, with the pauses counted instead of slept.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "sensorbus/bus_clock.h"
#include "sensorbus/line_access.h"
#include "sensorbus/sensor_sweep.h"
#include "sensorbus/serial_line_port.h"
#include "sensorbus/sim_lines.h"
#include "tests/support/no_pauses.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

TEST(SimAdapterName, OptionsAfterTheEntries)
{
    // call= and cts-lag= are given in milliseconds and kept in microseconds. For example,
    // call=0.125 gives 125 and cts-lag=2.25 gives 2250.
    struct Case {
        const char* name;
        bool ok;
        long long call_us;
        long long cts_lag_us;
        SimChipKind first;
    } cases[] = {
        {"sim:21.5", true, 0, 0, SimChipKind::normal},
        {"sim:21.5/call=1", true, 1000, 0, SimChipKind::normal},
        {"sim:21.5/call=0.125", true, 125, 0, SimChipKind::normal},
        {"sim:21.5,22/call=0.5/cts-lag=3", true, 500, 3000, SimChipKind::normal},
        {"sim:21.5/cts-lag=2.25/call=1", true, 1000, 2250, SimChipKind::normal},
        {"sim:/call=1", true, 1000, 0, SimChipKind::absent},
        {"sim:/cts-lag=1000", true, 0, 1000000, SimChipKind::absent},
        {"sim:21.5/call=100", true, 100000, 0, SimChipKind::normal},
        {"sim:21.5/call=100.001", false, 0, 0, SimChipKind::absent},
        {"sim:21.5/cts-lag=1000.001", false, 0, 0, SimChipKind::absent},
        {"sim:21.5/call=0.0001", false, 0, 0, SimChipKind::absent},
        {"sim:21.5/call=", false, 0, 0, SimChipKind::absent},
        {"sim:21.5/call=.5", false, 0, 0, SimChipKind::absent},
        {"sim:21.5/call=1.", false, 0, 0, SimChipKind::absent},
        {"sim:21.5/call=-1", false, 0, 0, SimChipKind::absent},
        {"sim:21.5/call=1ms", false, 0, 0, SimChipKind::absent},
        {"sim:21.5/call=1/call=2", false, 0, 0, SimChipKind::absent},
        {"sim:21.5/speed=1", false, 0, 0, SimChipKind::absent},
        {"sim:21.5/call", false, 0, 0, SimChipKind::absent},
        {"sim:21.5/", false, 0, 0, SimChipKind::absent},
        {"sim:21.5/call=1/", false, 0, 0, SimChipKind::absent},
        {"sim:21.5/call=99999999999999999999", false, 0, 0, SimChipKind::absent},
        {"sim:1,2,3,4,5,6,7,8,9/call=1", false, 0, 0, SimChipKind::absent},
    };
    for (const Case& c : cases) {
        // Eight chip slots; the nine-entry name below is refused.
        SimChipSetup chips[8];
        SimAdapterSetup adapter;
        ASSERT_EQ(parse_sim_device(c.name, chips, adapter), c.ok) << c.name;
        // A refused name has no values to check, so only the parse result is asserted.
        if (!c.ok)
            continue;
        EXPECT_EQ(adapter.call_us, c.call_us) << c.name;
        EXPECT_EQ(adapter.cts_lag_us, c.cts_lag_us) << c.name;
        // A name with no entries, such as sim:/call=1, still parses its options and leaves the
        // first chip absent.
        EXPECT_EQ(chips[0].kind, c.first) << c.name;
    }
}

class SimAdapter : public test::WithoutPauses {};

TEST_F(SimAdapter, EveryLineCallTakesTheTimeAskedAndOpeningNone)
{
    const LineDevice com3_device{"sim:21.5/call=0.125"};
    const long long before_open = paused_us_total();
    SerialLinePort port(com3_device);
    ASSERT_TRUE(port.is_open());
    // Opening the port adds nothing to the pause total.
    const long long opened = paused_us_total();
    EXPECT_EQ(opened, before_open);
    port.set_dtr(1);
    port.set_rts(1);
    // This is the fourth line call, not a no-op, so it adds its own 125 µs.
    port.set_rts(1);  // the same level again is still a call
    port.set_break(1);
    EXPECT_EQ(port.read_cts(), SERIAL_CTS_ON);
    // Five calls after opening (DTR, RTS twice, break and one CTS read) at 125 µs each give 625
    // µs.
    EXPECT_EQ(paused_us_total() - opened, 5 * 125);
}

TEST_F(SimAdapter, WithoutOptionsALineCallTakesNoTime)
{
    const LineDevice com3_device{"sim:21.5"};
    SerialLinePort port(com3_device);
    const long long opened = paused_us_total();
    port.set_dtr(1);
    // Without call= even a CTS read adds no pause.
    port.read_cts();
    EXPECT_EQ(paused_us_total(), opened);
}

TEST_F(SimAdapter, LaggingCtsReportsSdaAsItWasThatLongBefore)
{
    const LineDevice com3_device{"sim:/cts-lag=3"};
    SerialLinePort port(com3_device);
    ASSERT_TRUE(port.is_open());
    port.set_break(1);
    port.set_dtr(1);
    // After 5 ms the DTR level set above is older than the 3 ms lag, so CTS reports it.
    sleep_ms(5);
    EXPECT_EQ(port.read_cts(), SERIAL_CTS_ON);
    port.set_dtr(0);
    EXPECT_EQ(port.read_cts(), SERIAL_CTS_ON) << "the low level is not reported at once";
    sleep_ms(2);
    EXPECT_EQ(port.read_cts(), SERIAL_CTS_ON) << "2 ms after the change";
    sleep_ms(1);
    // The lag counts from the last DTR change: 2 ms after it the old high still shows, and at 3 ms
    // the low does.
    EXPECT_EQ(port.read_cts(), 0) << "3 ms after the change";
    port.set_dtr(1);
    sleep_ms(3);
    // Raising DTR again shows up only once 3 ms have passed.
    EXPECT_EQ(port.read_cts(), SERIAL_CTS_ON) << "the pull-up's level, 3 ms late";
}

// The master reads SDA back right after driving it and finds the old level:
// the first transfer sees a mismatch, later ones a stale low as a busy bus.
TEST_F(SimAdapter, WithALaggingCtsNoReadingComesThrough)
{
    const LineDevice com3_device{"sim:21.5,22/call=0.125/cts-lag=2"};
    const Readings result = sweep_sensors(com3_device, 1, 2);
    // The sweep reports nothing for either chip; both words stay 0.
    EXPECT_EQ(result.status[0], I2C_ERR_SDA_MISMATCH);
    EXPECT_EQ(result.status[1], I2C_ERR_BUS_BUSY);
    EXPECT_EQ(result.word[0], 0);
    EXPECT_EQ(result.word[1], 0);
}

TEST_F(SimAdapter, ASlowButPromptAdapterReadsTheChipsAsAFastOne)
{
    // The "-" entry leaves sensor 2 absent, so it answers with an address NAK while its neighbours
    // read normally.
    const LineDevice com3_device{"sim:21.5,-,25.5/call=1/cts-lag=1"};
    const long long before = paused_us_total();
    const Readings result = sweep_sensors(com3_device, 1, 3);
    EXPECT_EQ(result.status[0], 0);
    // 21.5 °C as the chip's word, 0x1580, which is 5504; 6528 below is 0x1980, 25.5 °C.
    EXPECT_EQ(result.word[0], 5504);
    EXPECT_EQ(result.status[1], I2C_ERR_ADDRESS_NAK);
    EXPECT_EQ(result.word[2], 6528);
    // The pauses of the sweep (550 ms) and over two thousand calls of 1 ms.
    EXPECT_GT(paused_us_total() - before, 550000 + 2000000);
}

}  // namespace
}  // namespace kelvara
