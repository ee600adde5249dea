#pragma once
// Readings written out by hand, for the tests of their renderings.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "common/readings.h"

namespace kelvara::test {

// Readings of the range first..last with the given {word, status} of
// each sensor from first on; every other slot 0.
inline Readings readings_of(int first, int last, std::initializer_list<std::pair<std::int16_t, int>> slots)
{
    Readings readings = Readings::of_range(first, last);
    int n = first;
    for (const auto& [word, status] : slots) {
        readings.word[static_cast<std::size_t>(n - 1)] = word;
        readings.status[static_cast<std::size_t>(n - 1)] = status;
        ++n;
    }
    return readings;
}

}  // namespace kelvara::test
