// A read of the driver instances must not touch the heap, like a sweep of the
// bus: kvserver reads for every request. Counting malloc itself (through
// glibc's replaceable allocator) also catches C library calls that allocate
// behind our back, opendir's among them.

#include <atomic>
#include <cstddef>
#include <cstdlib>

#include <gtest/gtest.h>

#include "common/status_codes.h"
#include "hwmon/hwmon_read.h"
#include "tests/hwmon/sysfs_tree.h"

#if defined(__SANITIZE_ADDRESS__)
#define KELVARA_COUNTS_MALLOC 0
#else
#define KELVARA_COUNTS_MALLOC 1
#endif

#if KELVARA_COUNTS_MALLOC
namespace {
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
}  // namespace

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);

void* malloc(std::size_t size)
{
    if (counting)
        ++allocations;
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    if (counting)
        ++allocations;
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size)
{
    if (counting)
        ++allocations;
    return __libc_realloc(pointer, size);
}
}
#endif

namespace kelvara {
namespace {

TEST(HwmonAllocation, ReadsAllocateNothing)
{
#if !KELVARA_COUNTS_MALLOC
    GTEST_SKIP() << "the sanitizer owns malloc in this build";
#else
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
    allocations = 0;
    counting = true;
    const Readings readings = read_hwmon(source, 1, 8, &limits);
    counting = false;
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(readings.status[0], STATUS_OK);
    EXPECT_EQ(readings.word[1], -2592);
    EXPECT_EQ(readings.status[2], HWMON_READ_FAILED);
    EXPECT_EQ(readings.status[7], I2C_ERR_ADDRESS_NAK);
    EXPECT_EQ(limits[0].max_millidegrees, 125000);
#endif
}

}  // namespace
}  // namespace kelvara
