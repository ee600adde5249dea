#pragma once
// The delay before the next attempt to reach the broker: 1 s after the first
// failure, doubled after each further one, never more than 60 s; back to 1 s
// once a connection held.

#include <chrono>

namespace kelvara {

inline constexpr std::chrono::seconds RECONNECT_FIRST{1};
inline constexpr std::chrono::seconds RECONNECT_MAX{60};

class ReconnectBackoff {
public:
    // The wait before the next attempt, each call the next in the series.
    std::chrono::seconds next_delay();
    void reset() { next_ = RECONNECT_FIRST; }

private:
    std::chrono::seconds next_ = RECONNECT_FIRST;
};

}  // namespace kelvara
