#include "server/arrival.h"

#include "server/reply_builder.h"

namespace kelvara {

Arrival sort_arrival(const std::uint8_t* bytes, long long size, const SocketAddress& peer, TempRequest& request)
{
    if (size != static_cast<long long>(REQUEST_SIZE))
        return Arrival::stray;
    request = decode_request(bytes);
    // A reply to port 0 fails every time; the sender meant none.
    if (port_of(peer) == 0)
        return Arrival::from_port_zero;
    return request_reads_sensors(request) ? Arrival::reading : Arrival::refused;
}

}  // namespace kelvara
