// A read of the driver instances must not touch the heap, like a sweep of the
// bus: kvserver reads for every request. Counting malloc itself (through
// glibc's replaceable allocator) also catches C library calls that allocate
// behind our back, opendir's among them.

#include <gtest/gtest.h>

#include "common/status_codes.h"
#include "hwmon/hwmon_read.h"
#include "tests/hwmon/sysfs_tree.h"
#include "tests/support/malloc_count.h"

namespace kelvara {
namespace {

TEST(HwmonAllocation, ReadsAllocateNothing)
{
    if (!test::MALLOC_COUNTED)
        GTEST_SKIP() << "the sanitizer owns malloc in this build";
    // Present with limits, two hwmon folders, garbage, and missing instances.
    const test::SysfsTree tree;
    const std::string devices = "bus/i2c/devices/";
    tree.put(devices + "1-0048/hwmon/hwmon2/temp1_input", "21500\n");
    tree.put(devices + "1-0048/hwmon/hwmon2/temp1_max", "125000\n");
    tree.put(devices + "1-0048/hwmon/hwmon2/temp1_max_alarm", "0\n");
    tree.put(devices + "1-0049/hwmon/hwmon3/temp1_input", "-10125\n");
    tree.put(devices + "1-0049/hwmon/hwmon7/temp1_input", "0\n");
    tree.put(devices + "1-004a/hwmon/hwmon4/temp1_input", "hot\n");
    const HwmonSource source = tree.source();
    HwmonLimitsTable limits;
    test::start_counting_allocations();
    const Readings readings = read_hwmon(source, 1, 8, &limits);
    EXPECT_EQ(test::stop_counting_allocations(), 0);
    EXPECT_EQ(readings.status[0], STATUS_OK);
    EXPECT_EQ(readings.word[1], -2592);
    EXPECT_EQ(readings.status[2], HWMON_READ_FAILED);
    EXPECT_EQ(readings.status[7], I2C_ERR_ADDRESS_NAK);
    EXPECT_EQ(limits[0].max_millidegrees, 125000);
}

}  // namespace
}  // namespace kelvara
