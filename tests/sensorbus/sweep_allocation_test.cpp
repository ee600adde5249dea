// A sensor sweep must not touch the heap: it runs for every request of a
// long-lived server. Counting malloc itself (through glibc's replaceable
// allocator) also catches C library calls that allocate behind our back.

#include <cstdint>
#include <cstdlib>

#include <gtest/gtest.h>

#include "sensorbus/sensor_sweep.h"
#include "tests/support/malloc_count.h"
#include "tests/support/no_pauses.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

TEST(SweepAllocation, SweepsAllocateNothing)
{
    if (!test::MALLOC_COUNTED)
        GTEST_SKIP() << "the sanitizer owns malloc in this build";
    test::NoPauses no_pauses;
    struct Case {
        const char* device;  // null: a port the program could not name
        SweepOptions options;
    } cases[] = {
        {"sim:21.5,-,25.5,nak,20,21,22,23", {}},  // present, absent and failing chips
        {"sim:hold", {}},                         // a held bus
        {"/nonexistent/kelvara-tty", {}},         // a port that cannot be opened
        {nullptr, {}},                            // no device to open
        // Waiting for conversions: done in time, never done, absent and failing.
        {"sim:21.5@750,-,nak,20@5000,21,22,23,24@100", {true}},
        // A simulated I2C adapter: one-shot conversions, a driver's address,
        // a conversion that never ends; SMBus only; unplugged.
        {"i2c-sim:21.5@750,-,nak,20@5000,busy,timeout,ds1631=22/transfer=0.5", {}},
        {"i2c-sim:hold,21", {}},
        {"i2c-sim:21.5,22@100,-,nak/smbus=word", {}},
        {"i2c-sim:21.5/gone=1", {}},
    };
    for (const Case& c : cases) {
        test::start_counting_allocations();
        const Readings sweep = sweep_sensors(LineDevice{c.device}, 1, 8, c.options);
        const int allocations = test::stop_counting_allocations();
        EXPECT_EQ(sweep.last(), 8);
        EXPECT_EQ(allocations, 0) << (c.device != nullptr ? c.device : "(none)");
    }
    // The counter itself works: an allocation while counting is seen.
    test::start_counting_allocations();
    void* volatile p = std::malloc(16);  // volatile: the pair must not be optimised away
    const int seen = test::stop_counting_allocations();
    std::free(p);
    EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace kelvara
