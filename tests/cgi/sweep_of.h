#pragma once
// Sweep results written out by hand, for the tests of what kvpage makes of them.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "common/readings.h"

namespace kelvara::test {

// A sweep result of the range first..last with the given {word, status} of
// each sensor from first on; every other slot 0.
inline Readings sweep_of(int first, int last, std::initializer_list<std::pair<std::int16_t, int>> slots)
{
    Readings sweep;
    sweep.first = first;
    sweep.last = last;
    int n = first;
    for (const auto& [word, status] : slots) {
        sweep.word[static_cast<std::size_t>(n - 1)] = word;
        sweep.status[static_cast<std::size_t>(n - 1)] = status;
        ++n;
    }
    return sweep;
}

}  // namespace kelvara::test
