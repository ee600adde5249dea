#pragma once
// What a datagram is, decided once, as it arrives: the request loop then
// dispatches on the kind and never looks at the bytes again.

#include <cstdint>

#include "net/ip_address.h"
#include "net/temp_records.h"

namespace kelvara {

enum class Arrival {
    stray,           // not 7 bytes: reported, not answered
    from_port_zero,  // a request no reply can reach: counted, not answered
    refused,         // bad magic, range or command: answered without a sweep
    reading,         // reads the sensors: answered from a shared sweep
};

// Sorts a datagram of size bytes (its true size, however much was read) from
// peer. bytes holds its first REQUEST_SIZE bytes when it has that many; a
// 7-byte datagram is decoded into request.
Arrival sort_arrival(const std::uint8_t* bytes, long long size, const SocketAddress& peer, TempRequest& request);

}  // namespace kelvara
