/*
 * Works out the wait before each reconnect: failed() doubles it, and only a connection held
 * RECONNECT_HOLD since connected() resets it.
 */
#include "mqtt/reconnect_backoff.h"

#include <algorithm>

namespace kelvara {

void ReconnectBackoff::connected(TimePoint now)
{
    connected_ = true;
    connected_at_ = now;
}

bool ReconnectBackoff::held(TimePoint now) const
{
    return connected_ && now - connected_at_ >= RECONNECT_HOLD;
}

std::chrono::seconds ReconnectBackoff::failed(TimePoint now)
{
    if (held(now))
        next_ = RECONNECT_FIRST;
    connected_ = false;
    const std::chrono::seconds delay = next_;
    // Successive failures return 1, 2, 4, 8, 16, 32, then 60 s each time, because 64 is capped to
    // RECONNECT_MAX.
    next_ = std::min(next_ * 2, RECONNECT_MAX);
    return delay;
}

}  // namespace kelvara
