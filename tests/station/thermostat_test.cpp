// The chips' own thermostat: TH, TL and POL written from the file's high,
// low and polarity only where they differ, once per program start, and only
// at temperatures where the chip's EEPROM may be written.

#include <chrono>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "sensorbus/sim_i2c.h"
#include "station/station_read.h"
#include "station/thermostat_report.h"
#include "tests/support/config_of.h"
#include "tests/support/no_pauses.h"

namespace kelvara {
namespace {

using test::config_of;

std::chrono::system_clock::time_point fixed_wall_clock()
{
    return std::chrono::system_clock::time_point{std::chrono::seconds{1700000000}};
}

constexpr int SWEEPS = 20;

// Runs one program start on device with file: its sweeps, then the EEPROM
// writes they made.
long writes_of_one_start(const char* device, const std::string& file, int sweeps = SWEEPS)
{
    const StationConfig config = config_of(file);
    const StationBus bus = station_bus(resolve_com_device(3, device, config), nullptr, config);
    for (int i = 0; i < sweeps; ++i) {
        const Readings r = read_station(bus, 1, 1, config, fixed_wall_clock);
        EXPECT_EQ(r.status[0], 0) << device;
    }
    return bus.memory.eeprom_writes;
}

const char* const THERMOSTAT_30_20 = "[[sensor]]\nnumber = 1\nthermostat = true\nlow = 20\nhigh = 30\n";

TEST(Thermostat, WritesOnlyWhatDiffersOncePerProgramStart)
{
    struct Case {
        const char* device;                        // a chip kept in one-shot mode: only the thermostat writes
        const char* before;                        // a program start before, or null
        const char* file;                          // the start counted
        long first_start;                          // its writes
        std::int16_t th, tl;                       // what the chip holds then
        long th_writes, tl_writes, config_writes;  // all starts together
        long th_reads;                             // the same
    } cases[] = {
        // Fresh: TH 15, TL 10, POL clear.
        {"i2c-sim:ds1621.oneshot=25", nullptr, THERMOSTAT_30_20, 3, 30 * 256, 20 * 256, 1, 1, 1, 2},
        // Already holding the factory values and TOUT active low.
        {"i2c-sim:ds1621.oneshot=25.5", nullptr,
         "[[sensor]]\nnumber = 1\nthermostat = true\nlow = 10\nhigh = 15\npolarity = \"low\"\n", 0, 15 * 256, 10 * 256,
         0, 0, 0, 2},
        // Holding other values, written by an earlier start: only TH differs.
        {"i2c-sim:ds1621.oneshot=24", THERMOSTAT_30_20,
         "[[sensor]]\nnumber = 1\nthermostat = true\nlow = 20\nhigh = 35\n", 1, 35 * 256, 20 * 256, 2, 1, 1, 3},
        // The chip compares its own reading: the offset is taken off, and
        // the result rounded to its half degree.
        {"i2c-sim:ds1621.oneshot=23", nullptr,
         "[[sensor]]\nnumber = 1\noffset = 1\nthermostat = true\nlow = 20.3\nhigh = 30.2\n", 3, 29 * 256,
         19 * 256 + 128, 1, 1, 1, 2},
        // A 12-bit chip holds TH and TL in sixteenths.
        {"i2c-sim:ds1631.12.oneshot=22", nullptr,
         "[[sensor]]\nnumber = 1\nchip = \"ds1631\"\nthermostat = true\nlow = 20.0625\nhigh = 30.125\n", 3,
         30 * 256 + 32, 20 * 256 + 16, 1, 1, 1, 2},
        // Without thermostat the file's bounds stay alerts only.
        {"i2c-sim:ds1621.oneshot=21", nullptr, "[[sensor]]\nnumber = 1\nlow = 20\nhigh = 30\n", 0, 15 * 256, 10 * 256,
         0, 0, 0, 0},
    };
    test::NoPauses no_pauses;
    for (const Case& c : cases) {
        if (c.before != nullptr)
            writes_of_one_start(c.device, c.before, 1);
        EXPECT_EQ(writes_of_one_start(c.device, c.file), c.first_start) << c.device;
        EXPECT_EQ(writes_of_one_start(c.device, c.file), 0) << c.device << ": the next start";
        SimI2CChipState state;
        ASSERT_TRUE(sim_i2c_chip_state(c.device, 1, state));
        EXPECT_EQ(state.th, c.th) << c.device;
        EXPECT_EQ(state.tl, c.tl) << c.device;
        EXPECT_EQ(state.th_writes, c.th_writes) << c.device;
        EXPECT_EQ(state.tl_writes, c.tl_writes) << c.device;
        EXPECT_EQ(state.config_writes, c.config_writes) << c.device;
        // Checked once per start, never per sweep.
        EXPECT_EQ(state.th_reads, c.th_reads) << c.device;
    }
}

TEST(Thermostat, PostponedOutsideZeroToSeventyThenWrittenOnce)
{
    test::NoPauses no_pauses;
    for (const char* outside : {"80", "-0.5", "70.5"}) {
        const std::string device = std::string("i2c-sim:ds1621.oneshot=") + outside;
        const StationConfig config = config_of(THERMOSTAT_30_20);
        const StationBus bus = station_bus(resolve_com_device(3, device.c_str(), config), nullptr, config);
        std::string log;
        ThermostatReport report;
        const auto observe = [&] {
            char buffer[512] = {};
            std::FILE* out = fmemopen(buffer, sizeof buffer - 1, "w");
            ASSERT_NE(out, nullptr);
            report.observe(bus.memory, "server", out);
            std::fclose(out);
            log += buffer;
        };
        for (int i = 0; i < SWEEPS; ++i) {
            read_station(bus, 1, 1, config, fixed_wall_clock);
            observe();
        }
        EXPECT_EQ(bus.memory.eeprom_writes, 0) << device;
        EXPECT_EQ(bus.memory.thermostat[0], ThermostatState::postponed);
        char said[200];
        std::snprintf(said, sizeof said,
                      "server: sensor 1: thermostat not written yet: the chip reads %g C, its EEPROM is written at "
                      "0 to 70 C only; tried again at each sweep\n",
                      std::stod(outside));
        EXPECT_EQ(log, said) << "said once, not per sweep";

        ASSERT_TRUE(set_sim_i2c_temperature(device.c_str(), 1, 25 * 256));
        for (int i = 0; i < SWEEPS; ++i) {
            read_station(bus, 1, 1, config, fixed_wall_clock);
            observe();
        }
        EXPECT_EQ(bus.memory.eeprom_writes, 3) << device;
        EXPECT_EQ(bus.memory.thermostat[0], ThermostatState::settled);
        EXPECT_EQ(log, said);
    }
}

// The chip runs the thermostat itself: TOUT follows TH and TL with POL.
TEST(Thermostat, SimulatedChipSwitchesToutAndLatchesFlags)
{
    test::NoPauses no_pauses;
    const char* device = "i2c-sim:ds1621.oneshot=26";
    const StationConfig config = config_of(THERMOSTAT_30_20);
    const StationBus bus = station_bus(resolve_com_device(3, device, config), nullptr, config);
    struct Step {
        double celsius;
        bool tout_high;
        std::uint8_t flags;  // THF and TLF as latched so far
    } steps[] = {
        // The first conversion still met the factory TH of 15.
        {26, true, ds1621::CONFIG_THF},
        {25, true, ds1621::CONFIG_THF},  // hysteresis: on until TL
        {20, false, ds1621::CONFIG_THF | ds1621::CONFIG_TLF},
        {29.5, false, ds1621::CONFIG_THF | ds1621::CONFIG_TLF},
        {30, true, ds1621::CONFIG_THF | ds1621::CONFIG_TLF},
    };
    bool opened = false;
    for (const Step& s : steps) {
        if (opened) {
            ASSERT_TRUE(set_sim_i2c_temperature(device, 1, static_cast<std::int16_t>(s.celsius * 256)));
        }
        opened = true;
        read_station(bus, 1, 1, config, fixed_wall_clock);
        SimI2CChipState state;
        ASSERT_TRUE(sim_i2c_chip_state(device, 1, state));
        EXPECT_EQ(state.tout_high, s.tout_high) << s.celsius;
        EXPECT_EQ(state.config & (ds1621::CONFIG_THF | ds1621::CONFIG_TLF), s.flags) << s.celsius;
    }
}

}  // namespace
}  // namespace kelvara

namespace kelvara {
namespace {

// A serial port's bus writes no thermostat; the program says so once rather
// than leave the file's setting without effect unsaid.
TEST(Thermostat, OnASerialBusNothingIsWrittenAndThatIsSaidOnce)
{
    test::NoPauses no_pauses;
    const StationConfig config = test::config_of(THERMOSTAT_30_20);
    const StationBus bus = station_bus(resolve_com_device(3, "sim:25", config), nullptr, config);
    std::string log;
    ThermostatReport report;
    for (int i = 0; i < 3; ++i) {
        const Readings r = read_station(bus, 1, 1, config, fixed_wall_clock);
        EXPECT_EQ(r.status[0], 0);
        char buffer[512] = {};
        std::FILE* out = fmemopen(buffer, sizeof buffer - 1, "w");
        ASSERT_NE(out, nullptr);
        report.observe(bus.memory, "server", out);
        std::fclose(out);
        log += buffer;
    }
    EXPECT_EQ(bus.memory.eeprom_writes, 0);
    EXPECT_EQ(log, "server: sensor 1: thermostat not written: the chip is on a serial port's bus, which powers it only "
                   "while it is read; only I2C adapters write it\n");
}

}  // namespace
}  // namespace kelvara
