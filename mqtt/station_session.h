#pragma once
// Whether another kvmqtt publishes as this station. Each connection writes a
// value of its own, retained, on <topic prefix>/<station id>/session: the
// process's nonce and the connection's number. A value of another process
// that arrives while this one is connected, or one written since this
// process's last connection, means a second kvmqtt with the same station id
// (and, when the broker keeps dropping one of them, the same client id). A
// value left by a kvmqtt that stopped is seen once and not again.

#include <cstdint>
#include <string>
#include <string_view>

#include "mqtt/station_messages.h"

namespace kelvara {

// <topic prefix>/<station id>/session.
std::string station_session_topic(const StationDescription& station);

// 16 hexadecimal digits from the kernel's random source: a start of kvmqtt.
std::string new_session_nonce();

class SessionWatch {
public:
    // What a value on the session topic shows.
    enum class Other {
        none,
        // Written while this one is connected: another kvmqtt with a client
        // id of its own (one with the same id would have had this one dropped).
        alongside,
        // Written since this one's last connection: most likely a kvmqtt
        // with the same client id, which the broker lets take over in turn.
        between,
    };

    // An empty nonce watches nothing: no session topic at all.
    explicit SessionWatch(std::string nonce = {});

    bool active() const { return !nonce_.empty(); }
    // A connection was made: the value this one publishes, retained.
    MqttMessage connected(const StationDescription& station);
    // A payload on the session topic.
    Other arrived(std::string_view payload);

private:
    std::string nonce_;
    std::uint32_t connections_ = 0;
    std::string value_;    // what this connection wrote
    bool echoed_ = false;  // that value came back on this connection
    std::string foreign_;  // the last value of another process seen
};

}  // namespace kelvara
