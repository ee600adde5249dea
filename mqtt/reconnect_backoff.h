#pragma once
// The delay before the next attempt to reach the broker: 1 s after the first
// failure, doubled after each further one, never more than 60 s. A connection
// that ends within a minute of being made counts as a failure too (a broker
// that takes and drops, or a second station with the same client id, would
// otherwise be tried every second for ever); only a connection that held for
// RECONNECT_HOLD brings the delay back to 1 s.

#include <chrono>

namespace kelvara {

inline constexpr std::chrono::seconds RECONNECT_FIRST{1};
inline constexpr std::chrono::seconds RECONNECT_MAX{60};
inline constexpr std::chrono::seconds RECONNECT_HOLD{60};

class ReconnectBackoff {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // A connection was made at now.
    void connected(TimePoint now);
    // An attempt failed, or the connection ended, at now: the wait before
    // the next attempt.
    std::chrono::seconds failed(TimePoint now);
    // Whether a connection is up and has been since RECONNECT_HOLD before now.
    bool held(TimePoint now) const;

private:
    std::chrono::seconds next_ = RECONNECT_FIRST;
    bool connected_ = false;
    TimePoint connected_at_{};
};

}  // namespace kelvara
