#include "mqtt/station_session.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <utility>

#include <sys/random.h>
#include <unistd.h>

#include "mqtt/topic_id.h"

namespace kelvara {

std::string station_session_topic(const StationDescription& station)
{
    return station.topic_prefix + '/' + topic_id(station.id) + "/session";
}

std::string new_session_nonce()
{
    std::array<unsigned char, 8> bytes{};
    if (::getrandom(bytes.data(), bytes.size(), GRND_NONBLOCK) != static_cast<ssize_t>(bytes.size())) {
        // Without the kernel's pool at start-up: the process and the clock,
        // which two stations do not share.
        auto seed = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
        seed ^= static_cast<std::uint64_t>(::getpid()) << 40U;
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(seed & 0xFFU);
            seed >>= 8U;
        }
    }
    std::string nonce;
    for (const unsigned char byte : bytes) {
        std::array<char, 3> digits{};
        std::snprintf(digits.data(), digits.size(), "%02x", byte);
        nonce += digits.data();
    }
    return nonce;
}

SessionWatch::SessionWatch(std::string nonce) : nonce_(std::move(nonce)) {}

MqttMessage SessionWatch::connected(const StationDescription& station)
{
    ++connections_;
    value_ = nonce_ + ' ' + std::to_string(connections_);
    echoed_ = false;
    return {station_session_topic(station), value_, true, 1};
}

SessionWatch::Other SessionWatch::arrived(std::string_view payload)
{
    // Empty: the topic cleared (kvmqtt -forget).
    if (!active() || payload.empty())
        return Other::none;
    if (payload.size() > nonce_.size() && payload.substr(0, nonce_.size()) == nonce_ && payload[nonce_.size()] == ' ') {
        echoed_ = echoed_ || payload == value_;
        return Other::none;
    }
    const bool fresh = payload != foreign_;
    foreign_ = std::string(payload);
    // After this connection's own value: written while it is up. Before it,
    // the value the broker kept: a stopped kvmqtt's at the first connection,
    // and at a later one a value that is new since the one seen before.
    if (echoed_)
        return Other::alongside;
    return connections_ > 1 && fresh ? Other::between : Other::none;
}

}  // namespace kelvara
