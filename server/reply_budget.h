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
// victim's name then cannot silence the victim. SLIP is 32 because a reply
// is 154 bytes and a request 7: a flooder who pays 32 x 7 = 224 bytes draws
// at most one 154-byte reply beyond the budget, 0.69 bytes out per byte in
// (0.16 with the 28 bytes of IP and UDP header on each), so the server
// amplifies nothing; any N of 23 or more would do, 32 leaves room.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvara {

inline constexpr int REFUSALS_PER_SECOND = 10;
inline constexpr int REFUSAL_BURST = 20;
inline constexpr int READINGS_PER_SECOND = 50;
inline constexpr int READING_BURST = 300;
// One over-budget request in SLIP is answered all the same.
inline constexpr int SLIP = 32;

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

    // Sources (IPv4 addresses in network order) with no budget; replaces
    // any list given before. Called before serving: it allocates.
    void trust(std::vector<std::uint32_t> sources) { trusted_ = std::move(sources); }

    // True when source (an IPv4 address in network order) may have a reply
    // at now; takes one from its bucket. Allocates nothing.
    bool allow(std::uint32_t source, Clock::time_point now);

private:
    // A bucket is kept as the time it is full again (the generic cell rate
    // algorithm): every reply moves that time one interval on, so no
    // fraction of a refill is ever lost to rounding, whatever the rate of
    // the calls.
    struct Bucket {
        std::uint32_t source = 0;
        bool used = false;
        Clock::time_point full_at{};
        int over = 0;  // requests over the budget since the last slip
    };

    Clock::duration interval_;  // one reply's refill time
    Clock::duration depth_;     // the burst less one reply, in refill time
    WhenFull when_full_;
    int slip_;
    std::vector<std::uint32_t> trusted_;
    std::array<Bucket, SOURCES> buckets_{};
};

}  // namespace kelvara
