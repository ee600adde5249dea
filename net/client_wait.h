#pragma once
// How long kvquery, kvpage and kvmqtt wait for kvserver's reply, and what the
// time of a sweep asks of that wait. Kept free of the sensor bus, so that
// kvserver, which reports slow sweeps, and kvprobe, which predicts them, share
// the rule.

#include <chrono>
#include <cstdint>
#include <optional>

namespace kelvara {

// How long a program waits for kvserver's reply unless told otherwise.
inline constexpr std::chrono::milliseconds SERVER_REPLY_WAIT{5000};
// The same in whole seconds, as the programs' advice writes it.
inline constexpr int DEFAULT_CLIENT_WAIT_S = static_cast<int>(SERVER_REPLY_WAIT.count() / 1000);

// The wait of kvpage and kvmqtt: the station's client_wait (in milliseconds)
// when its file gives one, else SERVER_REPLY_WAIT. Each program may cap it
// further.
constexpr std::chrono::milliseconds client_wait(const std::optional<int>& configured_ms)
{
    return configured_ms ? std::chrono::milliseconds(*configured_ms) : SERVER_REPLY_WAIT;
}

// The longest a request waits for its answer when a sweep takes sweep_ms: the
// sweep under way when it arrives, then the sweep that serves it.
constexpr std::int64_t longest_answer_ms(std::int64_t sweep_ms)
{
    return 2 * sweep_ms;
}

// Whether the clients' default wait covers that longest answer.
constexpr bool default_wait_covers(std::int64_t sweep_ms)
{
    return longest_answer_ms(sweep_ms) <= SERVER_REPLY_WAIT.count();
}

// The wait, in whole seconds, that covers it: what the advice says to raise
// kvquery -wait and client_wait to.
constexpr std::int64_t wait_covering_s(std::int64_t sweep_ms)
{
    return (longest_answer_ms(sweep_ms) + 999) / 1000;
}

}  // namespace kelvara
