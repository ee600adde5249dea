#pragma once
// How often kvserver answers refused requests (bad magic, range or command:
// the ones answered without a sweep) to one source address. Such a reply is
// 22 times the request, and the request's source can be forged, so each
// source gets a bucket of REFUSAL_BURST replies that refills at
// REFUSALS_PER_SECOND; requests that read the sensors are never limited.

#include <array>
#include <chrono>
#include <cstdint>

namespace kelvara {

inline constexpr int REFUSALS_PER_SECOND = 10;
inline constexpr int REFUSAL_BURST = 20;

class RefusalLimit {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t SOURCES = 1024;  // sources tracked at once

    // True when a refused request from source (an IPv4 address in network
    // order) may be answered at now; takes one reply from its bucket. A source
    // that finds no room in the table (a flood from more sources than it
    // holds, each of them still refilling) is not answered. Allocates nothing.
    bool allow(std::uint32_t source, Clock::time_point now);

private:
    struct Bucket {
        std::uint32_t source = 0;
        bool used = false;
        // Replies left, in thousandths, as of updated.
        std::int64_t millis = 0;
        Clock::time_point updated{};
    };
    // The bucket's content at now, refilled for the time since it was updated.
    static std::int64_t millis_at(const Bucket& bucket, Clock::time_point now);

    std::array<Bucket, SOURCES> buckets_{};
};

}  // namespace kelvara
