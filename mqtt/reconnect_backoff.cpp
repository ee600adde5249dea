#include "mqtt/reconnect_backoff.h"

#include <algorithm>

namespace kelvara {

std::chrono::seconds ReconnectBackoff::next_delay()
{
    const std::chrono::seconds delay = next_;
    next_ = std::min(next_ * 2, RECONNECT_MAX);
    return delay;
}

}  // namespace kelvara
