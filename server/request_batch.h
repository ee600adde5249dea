#pragma once
// The requests that read the sensors and wait for a sweep: every one already
// waiting when a sweep starts, and every one that joins it while it is still
// in its pauses. Those of one sweep are answered from it, over the union of
// the ranges it started with, each reply exactly what its request would have
// got alone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include "net/ip_address.h"
#include "server/reply_builder.h"

namespace kelvara {

// A request, decoded on arrival, beside the peer it came from.
struct WaitingRequest {
    TempRequest request{};
    SocketAddress peer{};
    socklen_t peer_length = 0;
    bool in_sweep = false;  // answered by the sweep under way, else by the next
};

using ReplyBytes = std::array<std::uint8_t, REPLY_SIZE>;

// The waiters, in arrival order. Their room is reserved once when the server
// starts and never grows, so the loop and the sweep allocate nothing per
// datagram; a page of it is resident only once that many ever waited (32
// bytes a waiter: 1 MiB reserved, a few kB touched by everyday use). The
// bound is more than a 1.6 s sweep's worth of 20,000 requests a second, all
// within their budgets; a full room stops the server taking datagrams until
// the sweep under way has answered its own, and what comes meanwhile waits
// in the kernel's queue (or is dropped there, and counted, when that is full).
struct RequestBatch {
    static constexpr std::size_t CAPACITY = 32768;  // waiting requests at most
    RequestBatch() { waiting.reserve(CAPACITY); }
    std::vector<WaitingRequest> waiting;
    std::size_t count = 0;  // answered by the last sweep
    bool full() const { return waiting.size() >= CAPACITY; }
};

// The reply to request from the readings of a sweep that covered its range.
void reply_from_sweep(const TempRequest& request, const Readings& swept, ReplyBytes& reply);

// Fills replies[i] for waiting[i], i < count, exactly as build_reply would
// for that request alone: its own slots, zero outside its range, its own mean,
// result and text. sweep runs once, over the union of the ranges, or not at
// all when count is 0. assert: every request reads the sensors.
void answer_batch(const WaitingRequest* waiting, std::size_t count, const ReadSensors& sweep, ReplyBytes* replies);

}  // namespace kelvara
