#pragma once
// How many replies kvserver sends to one source address. A reply is 22 times
// its request and a request's source can be forged, so each source address
// (never its port, which a host may rotate freely) gets a bucket of replies:
// a burst, then a steady rate. What is over the budget is counted, never
// answered, and never waits in the queue ahead of anyone else.
//
// Two budgets: refused requests (bad magic, range or command) get a small
// one; requests that read the sensors get one sized so that honest use never
// meets it (a burst of 300 covers a few hundred clients behind one address
// asking at once, and 50 a second an office behind one NAT address asking
// every few seconds), while a flooder's share stays a small, fixed rate.
//
// Two exceptions. Trusted sources (the [server] trusted setting: loopback by
// default, where kvpage behind the web server, kvmqtt and a local scraper
// ask) have no budget at all; they still share sweeps with everyone. And an
// over-budget source still gets one reply in SLIP of the requests over its
// budget, as DNS response-rate limiting's slip does: a flood forged in a
// victim's name then cannot silence the victim. A reply is 154 bytes and a
// request 7, so the slip must be more than 22 for what is over the budget to
// draw less than a byte out per byte in; SLIP is 64: 154 / (64 x 7) = 0.34
// bytes out per byte over the budget, and a flooder sending 2,000 valid
// requests a second draws 50 + 30 replies, 0.88 bytes out per byte in all
// (less at any higher rate), while the victim still gets one answer in 64.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/ip_address.h"

namespace kelvara {

inline constexpr int REFUSALS_PER_SECOND = 10;
inline constexpr int REFUSAL_BURST = 20;
inline constexpr int READINGS_PER_SECOND = 50;
inline constexpr int READING_BURST = 300;
// One over-budget request in SLIP is answered all the same.
inline constexpr int SLIP = 64;

class ReplyBudget {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t SOURCES = 1024;  // sources tracked at once

    // What a source that finds no room in the table gets: a flood from more
    // sources than the table holds, each of them still refilling.
    enum class WhenFull {
        refuse,        // not answered
        evict_fullest  // the place of the neighbour with the fullest bucket, and a full bucket
    };

    // slip: every slip-th request over a source's budget is allowed all the
    // same; 0, none.
    ReplyBudget(int burst, int per_second, WhenFull when_full, int slip = SLIP);

    // Sources with no budget (each address itself, not its network);
    // replaces any list given before. Called before serving: it allocates.
    void trust(std::vector<IpAddress> sources) { trusted_ = std::move(sources); }

    // True when source may have a reply at now; takes one from the bucket of
    // its budget_key (an IPv6 source's /64). Allocates nothing.
    bool allow(const IpAddress& source, Clock::time_point now);
    // An IPv4 source, in network order.
    bool allow(std::uint32_t source, Clock::time_point now) { return allow(ipv4_address(source), now); }

private:
    // A bucket is kept as the time it is full again (the generic cell rate
    // algorithm): every reply moves that time one interval on, so no
    // fraction of a refill is ever lost to rounding, whatever the rate of
    // the calls.
    struct Bucket {
        IpAddress source;
        bool used = false;
        Clock::time_point full_at{};
        int over = 0;  // requests over the budget since the last slip
    };

    Clock::duration interval_;  // one reply's refill time
    Clock::duration depth_;     // the burst less one reply, in refill time
    WhenFull when_full_;
    int slip_;
    std::vector<IpAddress> trusted_;
    std::array<Bucket, SOURCES> buckets_{};
};

}  // namespace kelvara
