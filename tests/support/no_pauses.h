#pragma once
// The bus's pauses are real sleeps; most tests do not need them. NoPauses
// makes every pause return at once while it lives and puts back whatever
// hook was there before. WithoutPauses is the same as a test fixture.

#include <gtest/gtest.h>

#include "sensorbus/bus_clock.h"

namespace kelvara::test {

class NoPauses {
public:
    NoPauses() : previous_(set_sleep_hook(no_pause)) {}
    ~NoPauses() { set_sleep_hook(previous_); }
    NoPauses(const NoPauses&) = delete;
    NoPauses& operator=(const NoPauses&) = delete;

private:
    static void no_pause(int) {}

    SleepHook previous_;
};

class WithoutPauses : public ::testing::Test {
private:
    NoPauses no_pauses_;
};

}  // namespace kelvara::test
