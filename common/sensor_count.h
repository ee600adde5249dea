#pragma once
// How many sensors one bus carries: they are numbered 1 to SENSOR_COUNT.

namespace kelvara {

inline constexpr int SENSOR_COUNT = 8;

}  // namespace kelvara
