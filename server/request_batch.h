#pragma once
// The requests that read the sensors taken in one round: every one already
// waiting when the first arrives. They are answered from one sweep over the
// union of their ranges, each reply exactly what its request would have got
// alone.

#include <array>
#include <cstddef>
#include <cstdint>

#include <netinet/in.h>
#include <sys/socket.h>

#include "server/reply_builder.h"

namespace kelvara {

// A request, decoded on arrival, beside the peer it came from.
struct WaitingRequest {
    TempRequest request{};
    sockaddr_in peer{};
    socklen_t peer_length = 0;
};

using ReplyBytes = std::array<std::uint8_t, REPLY_SIZE>;

// Room for one round, taken once when the server starts: the loop then
// allocates nothing per datagram.
struct RequestBatch {
    static constexpr std::size_t CAPACITY = 1024;  // requests that read the sensors in one round at most
    std::array<WaitingRequest, CAPACITY> waiting{};
    std::array<ReplyBytes, CAPACITY> replies{};
    std::size_t count = 0;
};

// Fills replies[i] for waiting[i], i < count, exactly as build_reply would
// for that request alone: its own slots, zero outside its range, its own mean,
// result and text. sweep runs once, over the union of the ranges, or not at
// all when count is 0. assert: every request reads the sensors.
void answer_batch(const WaitingRequest* waiting, std::size_t count, const ReadSensors& sweep, ReplyBytes* replies);

}  // namespace kelvara
