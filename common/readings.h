#pragma once
// The one value every program passes from the bus to its outputs: what one
// sweep read for a range of sensors. The program that reads the bus fills it;
// the page, the metrics, the JSON documents and the datagram reply render it.
//
// Its range is always within the sensors that exist: it is made only through
// Readings::of_range and failed_readings, which cut it to 1..SENSOR_COUNT, so
// walking sensors() never reaches a slot that is not there, whatever range a
// request or an option named.

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/sensor_count.h"

namespace kelvara {

// Keeps a sensor range a user asked for valid: first outside 1 to 8 becomes
// 1, then last outside 1 to 8 becomes 1, then a last below first becomes
// first. (The options do this to what they read; Readings itself only cuts.)
constexpr void clamp_sensor_range(int& first, int& last)
{
    if (first < 1 || first > SENSOR_COUNT)
        first = 1;
    if (last < 1 || last > SENSOR_COUNT)
        last = 1;
    if (last < first)
        last = first;
}

// The sensor numbers first..last, in order, for a range-for.
class SensorNumbers {
public:
    class iterator {
    public:
        constexpr explicit iterator(int n) : n_(n) {}
        constexpr int operator*() const { return n_; }
        constexpr iterator& operator++()
        {
            ++n_;
            return *this;
        }
        constexpr bool operator==(const iterator& other) const = default;

    private:
        int n_;
    };

    constexpr SensorNumbers(int first, int last) : first_(first), end_(last < first ? first : last + 1) {}
    constexpr iterator begin() const { return iterator(first_); }
    constexpr iterator end() const { return iterator(end_); }

private:
    int first_;
    int end_;
};

class Readings {
public:
    // Readings of the sensors first..last that exist (0..9 is 1..8, 9..12 and
    // 3..2 have none), every slot 0.
    static constexpr Readings of_range(int first, int last)
    {
        Readings readings;
        readings.first_ = first < 1 ? 1 : (first > SENSOR_COUNT ? SENSOR_COUNT + 1 : first);
        readings.last_ = last > SENSOR_COUNT ? SENSOR_COUNT : (last < 0 ? 0 : last);
        return readings;
    }

    // The same slots seen through another range, cut as of_range cuts it: the
    // part of one sweep a request asked for.
    constexpr Readings with_range(int first, int last) const
    {
        Readings narrowed = of_range(first, last);
        narrowed.word = word;
        narrowed.status = status;
        narrowed.taken_unix_s = taken_unix_s;
        return narrowed;
    }

    constexpr int first() const { return first_; }
    constexpr int last() const { return last_; }  // below first: nothing was read
    constexpr bool covers(int n) const { return n >= first_ && n <= last_; }
    // The sensors of the range, each one that has a slot.
    constexpr SensorNumbers sensors() const { return {first_, last_}; }

    // The slot of sensor n (1 to SENSOR_COUNT).
    static constexpr std::size_t slot(int n) { return static_cast<std::size_t>(n - 1); }

    // Temperature words in 1/256 degree Celsius, 0 where the read failed.
    std::array<std::int16_t, SENSOR_COUNT> word{};
    // 0, or the negative code of what failed. Slots outside the range hold 0
    // in both arrays, unless with_range narrowed a wider sweep.
    std::array<int, SENSOR_COUNT> status{};
    // When the readings were taken, in seconds since the Unix epoch: the end
    // of the sweep, or the arrival of kvserver's reply; 0 when not known.
    // No datagram carries it: each program sets it from its own clock.
    std::int64_t taken_unix_s = 0;

private:
    constexpr Readings() = default;

    int first_ = 1;
    int last_ = 0;
};

// The range first..last (cut as of_range cuts it) with every sensor of it
// failed with status: what an output shows when the sensors could not be read
// at all.
constexpr Readings failed_readings(int first, int last, int status)
{
    Readings readings = Readings::of_range(first, last);
    for (int n : readings.sensors())
        readings.status[Readings::slot(n)] = status;
    return readings;
}

}  // namespace kelvara
