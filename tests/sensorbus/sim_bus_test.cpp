// The sensor bus end to end on simulated ports: the chips answer at the line
// level, so these tests exercise the bus master, the sensor layer and the
// sweep as they run against hardware.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "sensorbus/ds1621_registers.h"
#include "sensorbus/sensor_sweep.h"
#include "sensorbus/sim_lines.h"
#include "tests/support/no_pauses.h"
#include "tests/support/port_holder.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

// The bus's pauses are real sleeps; these tests do not need them.
class SimBus : public test::WithoutPauses {
protected:
    // Wraps a raw name, which may be null, in a LineDevice so each case can pass a plain C string.
    static Readings sweep(const char* device, int first, int last)
    {
        return sweep_sensors(LineDevice{device}, first, last);
    }
};

// Every slot after a sweep: the range's sensors carry their words and
// statuses (-13 for an empty address), every other slot holds 0.
TEST_F(SimBus, SweepFillsTheSlotsOfItsRangeAndNoOther)
{
    // read_first and read_last are what first() and last() report after the range is cut. The word
    // and status arrays cover all eight slots, with slot i holding sensor i + 1.
    struct Case {
        const char* device;
        int first;
        int last;
        int read_first;  // the range the sweep reports
        int read_last;
        std::int16_t word[8];
        int status[8];
    } cases[] = {
        {"sim:21.5,-,25.5", 1, 3, 1, 3, {5504, 0, 6528, 0, 0, 0, 0, 0}, {0, -13, 0, 0, 0, 0, 0, 0}},
        {"sim:1,2,3,4,5,6,7,8", 3, 3, 3, 3, {0, 0, 768, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"sim:1,2,3,-,5,6,7,8", 1, 8, 1, 8, {256, 512, 768, 0, 1280, 1536, 1792, 2048}, {0, 0, 0, -13, 0, 0, 0, 0}},
        {"sim:1,2,3,4,5,6,7,8", 7, 8, 7, 8, {0, 0, 0, 0, 0, 0, 1792, 2048}, {0, 0, 0, 0, 0, 0, 0, 0}},
        // A range beyond the eight sensors is cut to them.
        {"sim:1,2,3,4,5,6,7,8", 0, 9, 1, 8, {256, 512, 768, 1024, 1280, 1536, 1792, 2048}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"sim:-,-,-,-,-,-,-,8", -5, 20, 1, 8, {0, 0, 0, 0, 0, 0, 0, 2048}, {-13, -13, -13, -13, -13, -13, -13, 0}},
    };
    for (const Case& c : cases) {
        const Readings s = sweep(c.device, c.first, c.last);
        // Ranges reaching past 1..8 are cut, so 0-9 and -5-20 both report 1-8.
        EXPECT_EQ(s.first(), c.read_first) << c.device << " " << c.first << "-" << c.last;
        EXPECT_EQ(s.last(), c.read_last) << c.device << " " << c.first << "-" << c.last;
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(s.word[i], c.word[i]) << c.device << " " << c.first << "-" << c.last << " slot " << i;
            EXPECT_EQ(s.status[i], c.status[i]) << c.device << " " << c.first << "-" << c.last << " slot " << i;
        }
    }
}

TEST_F(SimBus, TemperaturesComeBackAsTheChipsWordsAcrossTheirRange)
{
    // The Celsius text of a device name and the word the chip gives for it: whole degrees in the
    // high byte, and a half degree as 0x80 in the low byte (25.5 gives 0x1980).
    struct Case {
        const char* celsius;
        std::uint16_t word;
    } cases[] = {
        {"125", 0x7D00}, {"25", 0x1900},   {"0.5", 0x0080},  {"0", 0x0000},    {"-0.5", 0xFF80}, {"-25", 0xE700},
        {"-55", 0xC900}, {"25.5", 0x1980}, {"21.3", 0x1580}, {"21.2", 0x1500}, {"150", 0x7D00},  {"-80", 0xC900},
    };
    // Values land on the nearest half degree (21.3 gives 21.5, 21.2 gives 21.0), and those outside
    // -55..125 read as those ends: 150 as 0x7D00, -80 as 0xC900.
    for (const Case& c : cases) {
        std::string device = std::string("sim:") + c.celsius;
        const Readings s = sweep(device.c_str(), 1, 1);
        // The word is compared unsigned, so a negative temperature matches its two's-complement
        // entry; for example, -0.5 is 0xFF80.
        EXPECT_EQ(static_cast<std::uint16_t>(s.word[0]), c.word) << c.celsius;
        EXPECT_EQ(s.status[0], 0) << c.celsius;
    }
}

TEST_F(SimBus, MisbehavingChipsGiveTheirBusCodes)
{
    // expected holds one status per sensor in first..last, indexed by sensor number minus one.
    struct Case {
        const char* device;
        int first;
        int last;
        std::int8_t expected[8];
    } cases[] = {
        {"sim:20,nak,22", 1, 3, {0, I2C_ERR_NO_ACK, 0}},
        {"sim:20,21,hold", 1, 3, {I2C_ERR_BUS_BUSY, I2C_ERR_BUS_BUSY, I2C_ERR_BUS_BUSY}},
        {"sim:", 1, 8, {-13, -13, -13, -13, -13, -13, -13, -13}},
    };
    for (const Case& c : cases) {
        const Readings s = sweep(c.device, c.first, c.last);
        // A nak chip fails only its own slot. A hold chip makes every sensor on the bus report
        // busy, including those before it.
        for (int n = c.first; n <= c.last; ++n) {
            EXPECT_EQ(s.status[n - 1], c.expected[n - 1]) << c.device << " sensor " << n;
            if (c.expected[n - 1] != 0) {
                // Any failed sensor must leave its word at 0.
                EXPECT_EQ(s.word[n - 1], 0) << c.device << " sensor " << n;
            }
        }
    }
}

TEST_F(SimBus, PortThatCannotBeOpenedFailsEverySensorWithSdaMismatch)
{
    // COM_DEVICE_NAME_MAX spaces after a valid prefix make the name longer than that limit.
    const std::string too_long = "sim:20,21" + std::string(COM_DEVICE_NAME_MAX, ' ');
    const char* cases[] = {
        nullptr,  // no device the program could name
        too_long.c_str(),
        "sim:20,oops",  // a malformed name fails like a missing device
        "/nonexistent/kelvara-tty",
    };
    for (const char* device : cases) {
        const Readings s = sweep(device, 1, 2);
        const std::string label = device != nullptr ? device : "(none)";
        for (int i = 0; i < 2; ++i) {
            // A port that never opened gives SDA mismatch for each sensor, not a separate open
            // error.
            EXPECT_EQ(s.status[i], I2C_ERR_SDA_MISMATCH) << label;
            EXPECT_EQ(s.word[i], 0) << label;
        }
    }
}

TEST_F(SimBus, BusOnAPortThatFailedToOpen)
{
    I2CBus bus;
    EXPECT_EQ(bus.open(LineDevice{}), 0);
    const std::uint8_t command[] = {0xEE};
    // The write on the unopened bus moves no bytes and records the error code and the address it
    // was aimed at.
    EXPECT_EQ(bus.write_and_stop(0x90, command, 1), 0);
    EXPECT_EQ(bus.last_error, I2C_ERR_SDA_MISMATCH);
    EXPECT_EQ(bus.error_address, 0x90);
    // stop on the unopened bus also returns 0.
    EXPECT_EQ(bus.stop(), 0);
}

TEST_F(SimBus, PortHeldByAnotherObjectIsRefused)
{
    const LineDevice device{"sim:20"};
    SerialLinePort holder(device);
    ASSERT_TRUE(holder.is_open());
    // A second object on the same device is refused while holder keeps it open.
    SerialLinePort second(device);
    EXPECT_FALSE(second.is_open());
    EXPECT_EQ(second.open(device), SERIAL_ERR_PORT);

    // The sweep opens its own port, so it fails the same way.
    const Readings s = sweep("sim:20", 1, 1);
    EXPECT_EQ(s.status[0], I2C_ERR_SDA_MISMATCH);

    holder.close();
    EXPECT_EQ(second.open(device), 0) << "the port must be free again once closed";
}

TEST_F(SimBus, ReopeningAnOpenPortLetsGoOfTheFirstDevice)
{
    const LineDevice com3{"sim:20"};
    SerialLinePort port(com3);
    ASSERT_TRUE(port.is_open());
    // Opening another device on an open port succeeds and lets go of com3 first, which other then
    // proves by opening it.
    EXPECT_EQ(port.open(LineDevice{"sim:21"}), 0);
    SerialLinePort other(com3);
    EXPECT_TRUE(other.is_open()) << "the first device is still held after the port moved to another";
    // A failed reopen leaves the port on its current device.
    EXPECT_EQ(port.open(LineDevice{}), SERIAL_ERR_PORT);
    EXPECT_TRUE(port.is_open()) << "a device that cannot be used must leave the open port alone";
}

TEST_F(SimBus, PortHeldByAnotherProcessFailsTheSweep)
{
    // PortHolder keeps the device from outside this process, so the lock must hold across
    // processes.
    test::PortHolder holder("sim:20,21");
    ASSERT_TRUE(holder.holding());

    const Readings held = sweep("sim:20,21", 1, 2);
    holder.release();
    // After release the same sweep reads both chips; sensor 2's word is 21 × 256 = 5376.
    const Readings freed = sweep("sim:20,21", 1, 2);

    EXPECT_EQ(held.status[0], I2C_ERR_SDA_MISMATCH);
    EXPECT_EQ(held.status[1], I2C_ERR_SDA_MISMATCH);
    EXPECT_EQ(held.word[0], 0);
    EXPECT_EQ(freed.status[0], 0);
    EXPECT_EQ(freed.word[1], 21 * 256);
}

// The lock files of simulated ports in this process's private TMPDIR.
std::vector<std::filesystem::path> sim_lock_files()
{
    std::vector<std::filesystem::path> files;
    // rfind starting at position 0 can match only at the start, so this is a prefix test on the
    // file name.
    for (const auto& entry : std::filesystem::directory_iterator(test::temp_dir())) {
        if (entry.path().filename().string().rfind("kelvara-sim-", 0) == 0)
            files.push_back(entry.path());
    }
    return files;
}

// Where a simulated port keeps its lock, found by opening it once.
std::filesystem::path lock_file_of(const char* device)
{
    // Removing earlier lock files first means the one file left after the open is this device's
    // lock.
    for (const auto& file : sim_lock_files())
        std::filesystem::remove(file);
    SerialLinePort port(LineDevice{device});
    EXPECT_TRUE(port.is_open());
    auto files = sim_lock_files();
    EXPECT_EQ(files.size(), 1u);
    // The port has closed by the time callers use the path, and they still find the file there. An
    // empty path means no lock appeared, which the callers assert against.
    return files.empty() ? std::filesystem::path() : files.front();
}

TEST_F(SimBus, LockFileIsTheUsersOwnAndNamedAfterThem)
{
    std::filesystem::path lock = lock_file_of("sim:20");
    ASSERT_FALSE(lock.empty());
    struct stat info {};
    ASSERT_EQ(::lstat(lock.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // 0077 masks the group and other permission bits; all of them must be clear.
    EXPECT_EQ(info.st_mode & 0077, 0u) << "the lock file must not be open to other users";
    EXPECT_EQ(info.st_uid, ::geteuid());
    // The effective user id must appear in the file name between two hyphens.
    EXPECT_NE(lock.filename().string().find("-" + std::to_string(::geteuid()) + "-"), std::string::npos)
        << lock.filename();
}

// Whatever stands in place of the lock file that is not the user's own plain
// file makes the port fail as a held one, and what it points to is left alone.
TEST_F(SimBus, PlantedFileInPlaceOfTheLockFailsThePortAndTouchesNothing)
{
    namespace fs = std::filesystem;
    // Found once; each case then plants something at this path.
    const fs::path lock = lock_file_of("sim:20");
    ASSERT_FALSE(lock.empty());
    const fs::path target = fs::path(test::temp_dir()) / "target";
    struct Case {
        const char* name;
        bool target_exists;
        void (*plant)(const fs::path& lock, const fs::path& target);
    } cases[] = {
        {"symbolic link to a missing file", false,
         [](const fs::path& l, const fs::path& t) { fs::create_symlink(t, l); }},
        {"symbolic link to an existing file", true,
         [](const fs::path& l, const fs::path& t) { fs::create_symlink(t, l); }},
        {"symbolic link to a folder", false,
         [](const fs::path& l, const fs::path&) { fs::create_directory_symlink(test::temp_dir(), l); }},
        {"hard link to an existing file", true,
         [](const fs::path& l, const fs::path& t) { fs::create_hard_link(t, l); }},
    };
    for (const Case& c : cases) {
        // Each case starts with neither the lock nor the target in place.
        fs::remove(lock);
        fs::remove(target);
        if (c.target_exists) {
            // Four bytes with owner-only permissions, so the checks below can show the open
            // neither wrote to the file nor changed its mode.
            std::ofstream(target) << "keep";
            fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
        }
        // The plant replaces the lock, which is the path the next open will use.
        c.plant(lock, target);

        SerialLinePort port(LineDevice{"sim:20"});
        EXPECT_FALSE(port.is_open()) << c.name;
        // The open reports EBUSY, the same as for a held port, rather than a file error.
        EXPECT_EQ(port.last_open_errno(), EBUSY) << c.name;
        // For the dangling symbolic link, the open must not create the file it points to.
        EXPECT_EQ(fs::exists(target), c.target_exists) << c.name << ": the open created the target";
        if (c.target_exists) {
            EXPECT_EQ(fs::file_size(target), 4u) << c.name;
            EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write) << c.name;
        }
        // A sweep through the planted file fails like a held port.
        const Readings s = sweep("sim:20", 1, 1);
        EXPECT_EQ(s.status[0], I2C_ERR_SDA_MISMATCH) << c.name;
    }
    // With the plant removed the port can create its lock again.
    fs::remove(lock);
    fs::remove(target);
    SerialLinePort port(LineDevice{"sim:20"});
    EXPECT_TRUE(port.is_open()) << "once the planted file is gone the port opens again";
}

TEST_F(SimBus, LockFileOfAnotherUserFailsThePortInsteadOfBeingUsed)
{
    // Only root may give a file to another owner.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    const std::filesystem::path lock = lock_file_of("sim:20");
    ASSERT_FALSE(lock.empty());
    // The lock now belongs to a user other than root, the effective user here.
    ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
    SerialLinePort port(LineDevice{"sim:20"});
    EXPECT_FALSE(port.is_open());
    EXPECT_EQ(port.last_open_errno(), EBUSY);
    std::filesystem::remove(lock);
}

TEST_F(SimBus, ChipsAnswerOnlyWhileTheBreakPowersThem)
{
    I2CBus bus;
    bus.open(LineDevice{"sim:20"});
    const std::uint8_t convert[] = {0xEE};
    // Writing 0xEE takes one byte, showing the chip acknowledged while powered.
    ASSERT_EQ(bus.write_and_stop(0x90, convert, 1), 1);

    bus.power_down();
    // After power_down the chip no longer acknowledges its address.
    EXPECT_EQ(bus.write_and_stop(0x90, convert, 1), 0);
    EXPECT_EQ(bus.last_error, I2C_ERR_ADDRESS_NAK);

    // Powered up again the chip starts over: no reading until a conversion.
    bus.power_up();
    const std::uint8_t read_command[] = {0xAA};
    // Filled with 0x55 so that zeros read back can only come from the chip.
    std::uint8_t word[2] = {0x55, 0x55};
    // 0xAA selects the temperature, which the read that follows collects before the stop.
    ASSERT_EQ(bus.write(0x90, read_command, 1), 1);
    ASSERT_EQ(bus.read_and_stop(0x90, word, 2), 2);
    EXPECT_EQ(word[0], 0);
    EXPECT_EQ(word[1], 0);
}

TEST_F(SimBus, ReadAddressCarriesTheReadBitAndOnlyTheLowByteCounts)
{
    I2CBus bus;
    bus.open(LineDevice{"sim:20"});
    std::uint8_t buffer[2] = {};
    // 0x92 is sensor 2, which sim:20 leaves empty. The recorded address, 0x93, shows the read bit
    // set.
    EXPECT_EQ(bus.read(0x92, buffer, 2), 0);
    EXPECT_EQ(bus.last_error, I2C_ERR_ADDRESS_NAK);
    EXPECT_EQ(bus.error_address, 0x93);

    const std::uint8_t convert[] = {0xEE};
    // Only the low byte is sent, so 0x190 reaches the chip at 0x90.
    EXPECT_EQ(bus.write_and_stop(0x190, convert, 1), 1) << "0x190 must reach the chip at 0x90";
}

TEST(Ds1621Registers, AddressesAndTemperatureWord)
{
    // Sensor n sits at 0x90 + 2(n - 1), leaving the low bit free for read.
    const int addresses[] = {0x90, 0x92, 0x94, 0x96, 0x98, 0x9A, 0x9C, 0x9E};
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(ds1621::address(n), addresses[n - 1]) << "sensor " << n;
    const struct {
        std::uint8_t msb;
        std::uint8_t lsb;
        std::int16_t word;
    } words[] = {{0x19, 0x00, 6400}, {0x15, 0x80, 5504}, {0xFF, 0x80, -128}, {0xC9, 0x00, -14080}, {0x7D, 0x00, 32000}};
    for (const auto& w : words)
        EXPECT_EQ(ds1621::word_from_bytes(w.msb, w.lsb), w.word) << int{w.msb} << " " << int{w.lsb};
}

TEST(SimDeviceName, ParsesEntriesAndRefusesMalformedNames)
{
    struct Case {
        const char* name;
        bool ok;
        // Only the first three slots are checked for each name.
        SimChipKind kinds[3];
        std::int16_t first_word;
    } cases[] = {
        {"sim:", true, {SimChipKind::absent, SimChipKind::absent, SimChipKind::absent}, 0},
        {"sim:21.5,-,25.5", true, {SimChipKind::normal, SimChipKind::absent, SimChipKind::normal}, 5504},
        {"sim:,nak,hold", true, {SimChipKind::absent, SimChipKind::nak, SimChipKind::hold}, 0},
        {"sim:-0.5", true, {SimChipKind::normal, SimChipKind::absent, SimChipKind::absent}, -128},
        {"sim:1,2,3,4,5,6,7,8", true, {SimChipKind::normal, SimChipKind::normal, SimChipKind::normal}, 256},
        {"sim:1,2,3,4,5,6,7,8,9", false, {}, 0},
        {"sim:21.5x", false, {}, 0},
        {"sim: 5", false, {}, 0},
        {"sim:warm", false, {}, 0},
        {"sim:nan", false, {}, 0},
        {"sim:1e999", false, {}, 0},
        {"/dev/ttyS9", false, {}, 0},  // parsed only, never opened
    };
    for (const Case& c : cases) {
        SimChipSetup chips[8];
        // The two-argument form takes no adapter options.
        ASSERT_EQ(parse_sim_device(c.name, chips), c.ok) << c.name;
        if (!c.ok)
            continue;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(chips[i].kind, c.kinds[i]) << c.name << " entry " << i;
        EXPECT_EQ(chips[0].word, c.first_word) << c.name;
    }
}

TEST(SpinDelay, CountingTakesLongerForLargerCounts)
{
    // A loop the compiler removed would take no time at any count.
    auto time_of = [](int count) {
        auto start = std::chrono::steady_clock::now();
        spin_delay(count);
        return std::chrono::steady_clock::now() - start;
    };
    // Fifty million iterations must take more than ten times as long as ten.
    EXPECT_GT(time_of(50'000'000), time_of(10) * 10);
}

}  // namespace
}  // namespace kelvara
