/*
 * Tests the hwmon reader: the instance folder and message it names, the conversion of millidegrees
 * to a reading word, and what read_hwmon reports for sysfs trees that SysfsTree lays out in a
 * temporary folder. The trees cover ranges of sensors on one adapter, files that cannot be read
 * without blocking, and roots too long to build a path from. Each read case builds its own tree,
 * so cases share no files.
 */
#include "hwmon/hwmon_read.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/status_codes.h"
#include "tests/hwmon/sysfs_tree.h"

namespace kelvara {
namespace {

namespace fs = std::filesystem;
using test::SysfsTree;

constexpr const char* DEVICE_1 = "bus/i2c/devices/1-0048";

TEST(HwmonPaths, NameTheInstanceFolderInLowercaseHex)
{
    const HwmonSource source{1, "/sys"};
    // Sensor n sits at address 0x47 plus n, so 1 gives 0048, 8 gives 004f and 3 gives 004a; the
    // adapter number prefixes the folder name.
    EXPECT_EQ(hwmon_device_path(source, 1), "/sys/bus/i2c/devices/1-0048");
    EXPECT_EQ(hwmon_device_path(source, 8), "/sys/bus/i2c/devices/1-004f");
    EXPECT_EQ(hwmon_device_path(HwmonSource{12, "/sys"}, 3), "/sys/bus/i2c/devices/12-004a");
    EXPECT_EQ(hwmon_missing_text(source, 1), "no ds1621 driver instance at /sys/bus/i2c/devices/1-0048");
}

TEST(HwmonWords, MillidegreesRoundToTheNearestUnitAndClamp)
{
    struct Case {
        long long millidegrees;
        int word;
    };
    // The word is degrees times 256, rounded to the nearest: 21500 gives 5504, 21063 gives
    // 5392.128 and so 5392, and 2 gives 0.512 and so 1. 127999 gives 32767.744, which rounds to
    // 32768 and clamps to INT16_MAX; the far inputs check that huge values clamp too.
    const std::vector<Case> cases = {
        {0, 0},
        {21500, 5504},
        {21063, 5392},
        {21062, 5392},
        {-500, -128},
        {-55000, -14080},
        {125000, 32000},
        {-10125, -2592},
        {1, 0},
        {2, 1},
        {-2, -1},
        {127999, 32767},
        {200000, INT16_MAX},
        {-200000, INT16_MIN},
        {999999999999999, INT16_MAX},
        {-999999999999999, INT16_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(word_from_millidegrees(c.millidegrees), c.word) << c.millidegrees;
}

// One sensor's instance as a test lays it out, and what reading it must give.
struct InstanceCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // below the instance folder
    int status;
    int word;
    // Expected limits; a field left {} means that limit or alarm was not read.
    HwmonLimits limits;
};

TEST(HwmonRead, ReadsEachInstanceAsItIsLaidOut)
{
    // With two hwmon folders, hwmon9 wins over hwmon10, so the lowest N is chosen by number, not
    // by name order, and its -1000 gives -256. The no temp1_input case still reads the max limit
    // while the reading fails. A garbage limit or an alarm of 2 leaves that field absent without
    // failing the reading.
    const std::vector<InstanceCase> cases = {
        {"present", {{"hwmon/hwmon3/temp1_input", "21500\n"}}, STATUS_OK, 5504, {}},
        {"a 12-bit reading", {{"hwmon/hwmon0/temp1_input", "21063\n"}}, STATUS_OK, 5392, {}},
        {"no line feed", {{"hwmon/hwmon0/temp1_input", "-10125"}}, STATUS_OK, -2592, {}},
        {"negative", {{"hwmon/hwmon0/temp1_input", "-25500\n"}}, STATUS_OK, -6528, {}},
        {"missing instance", {}, I2C_ERR_ADDRESS_NAK, 0, {}},
        {"instance without a driver", {{"name", "ds1621\n"}}, I2C_ERR_ADDRESS_NAK, 0, {}},
        {"hwmon folder without hwmonN", {{"hwmon/other/temp1_input", "21500\n"}}, I2C_ERR_ADDRESS_NAK, 0, {}},
        {"two hwmon folders: the lowest N",
         {{"hwmon/hwmon10/temp1_input", "30000\n"}, {"hwmon/hwmon9/temp1_input", "-1000\n"}},
         STATUS_OK,
         -256,
         {}},
        {"garbage", {{"hwmon/hwmon0/temp1_input", "21.5\n"}}, HWMON_READ_FAILED, 0, {}},
        {"empty", {{"hwmon/hwmon0/temp1_input", ""}}, HWMON_READ_FAILED, 0, {}},
        {"a lone minus", {{"hwmon/hwmon0/temp1_input", "-\n"}}, HWMON_READ_FAILED, 0, {}},
        {"two lines", {{"hwmon/hwmon0/temp1_input", "21500\n21500\n"}}, HWMON_READ_FAILED, 0, {}},
        {"too long", {{"hwmon/hwmon0/temp1_input", std::string(40, '1')}}, HWMON_READ_FAILED, 0, {}},
        {"too many digits", {{"hwmon/hwmon0/temp1_input", "0000000000021500\n"}}, HWMON_READ_FAILED, 0, {}},
        {"no temp1_input", {{"hwmon/hwmon0/temp1_max", "125000\n"}}, HWMON_READ_FAILED, 0, {{}, 125000, {}, {}, {}}},
        {"limits -55 and +125, alarms",
         {{"hwmon/hwmon0/temp1_input", "-55000\n"},
          {"hwmon/hwmon0/temp1_min", "-55000\n"},
          {"hwmon/hwmon0/temp1_max", "125000\n"},
          {"hwmon/hwmon0/temp1_min_alarm", "1\n"},
          {"hwmon/hwmon0/temp1_max_alarm", "0\n"},
          {"hwmon/hwmon0/temp1_alarm", "1\n"}},
         STATUS_OK,
         -14080,
         {-55000, 125000, true, false, true}},
        {"a garbage limit is absent, the reading stands",
         {{"hwmon/hwmon0/temp1_input", "125000\n"},
          {"hwmon/hwmon0/temp1_max", "high\n"},
          {"hwmon/hwmon0/temp1_max_alarm", "2\n"}},
         STATUS_OK,
         32000,
         {}},
    };
    for (const InstanceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SysfsTree tree;
        for (const auto& [relative, text] : c.files)
            tree.put(std::string(DEVICE_1) + "/" + relative, text);
        HwmonLimitsTable limits;
        // Only instance 1 on adapter 1, so everything lands in slot 0 of the readings and the
        // limits.
        const Readings readings = read_hwmon(tree.source(), 1, 1, &limits);
        EXPECT_EQ(readings.status[0], c.status);
        EXPECT_EQ(readings.word[0], c.word);
        EXPECT_EQ(limits[0].min_millidegrees, c.limits.min_millidegrees);
        EXPECT_EQ(limits[0].max_millidegrees, c.limits.max_millidegrees);
        EXPECT_EQ(limits[0].min_alarm, c.limits.min_alarm);
        EXPECT_EQ(limits[0].max_alarm, c.limits.max_alarm);
        EXPECT_EQ(limits[0].alarm, c.limits.alarm);
    }
}

TEST(HwmonRead, ReadsEachSensorOfTheRangeAtItsOwnAddressAndAdapter)
{
    const SysfsTree tree;
    // On adapter 2, sensor 2 is address 0049 and sensor 4 is 004b. The 004a folder is on adapter
    // 1, so sensor 3 reads as missing. 20000 gives 5120 and -500 gives -128.
    tree.put("bus/i2c/devices/2-0049/hwmon/hwmon1/temp1_input", "20000\n");
    tree.put("bus/i2c/devices/2-004b/hwmon/hwmon2/temp1_input", "-500\n");
    tree.put("bus/i2c/devices/1-004a/hwmon/hwmon3/temp1_input", "30000\n");  // another adapter
    const Readings readings = read_hwmon(tree.source(2), 1, 4);
    EXPECT_EQ(readings.first(), 1);
    EXPECT_EQ(readings.last(), 4);
    const std::vector<int> status = {I2C_ERR_ADDRESS_NAK, STATUS_OK, I2C_ERR_ADDRESS_NAK, STATUS_OK};
    const std::vector<int> word = {0, 5120, 0, -128};
    for (int n = 1; n <= 4; ++n) {
        // Readings::slot maps a sensor number to its index in the arrays.
        EXPECT_EQ(readings.status[Readings::slot(n)], status[static_cast<std::size_t>(n - 1)]) << n;
        EXPECT_EQ(readings.word[Readings::slot(n)], word[static_cast<std::size_t>(n - 1)]) << n;
    }
    // Outside the range nothing is read.
    EXPECT_EQ(readings.status[Readings::slot(5)], 0);
}

TEST(HwmonRead, AnUnreadableFileFailsTheReadingAndBlocksNothing)
{
    const SysfsTree tree;
    const std::string folder = tree.root() + "/" + DEVICE_1 + "/hwmon/hwmon0";
    fs::create_directories(folder);
    // A pipe with no writer: a blocking open or read would hang here.
    ASSERT_EQ(::mkfifo((folder + "/temp1_input").c_str(), 0600), 0);
    // The test only gets past this call if the reader neither opens nor reads the pipe in a
    // blocking way.
    const Readings fifo = read_hwmon(tree.source(), 1, 1);
    EXPECT_EQ(fifo.status[0], HWMON_READ_FAILED);
    // A folder where the file should be: its read fails.
    fs::remove(folder + "/temp1_input");
    fs::create_directories(folder + "/temp1_input");
    const Readings directory = read_hwmon(tree.source(), 1, 1);
    EXPECT_EQ(directory.status[0], HWMON_READ_FAILED);
    EXPECT_EQ(directory.word[0], 0);
}

TEST(HwmonRead, APathPastTheBufferFailsInsteadOfBeingCut)
{
    // A root of 2001 characters makes every path longer than the reader's buffer; the read must
    // fail rather than open a truncated path.
    const HwmonSource source{1, "/" + std::string(2000, 'x')};
    const Readings readings = read_hwmon(source, 1, 1);
    EXPECT_EQ(readings.status[0], HWMON_READ_FAILED);
}

}  // namespace
}  // namespace kelvara
