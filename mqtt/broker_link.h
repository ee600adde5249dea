#pragma once
// What kvmqtt needs of a broker connection. BrokerLink is what the publisher
// uses on a connection: hand over a message, subscribe to a topic.
// BrokerConnection is what the publishing loop drives: attempts, the network,
// a clean end. The real one is libmosquitto's; tests script their own.

#include <chrono>
#include <deque>
#include <string>
#include <utility>

#include "mqtt/station_messages.h"

namespace kelvara {

class BrokerLink {
public:
    BrokerLink() = default;
    virtual ~BrokerLink() = default;
    BrokerLink(const BrokerLink&) = delete;
    BrokerLink& operator=(const BrokerLink&) = delete;

    // False when the connection did not take the message.
    virtual bool publish(const MqttMessage& message) = 0;
    virtual bool subscribe(const std::string& topic) = 0;
    // Links that never subscribe to anything short-lived need not override.
    virtual bool unsubscribe(const std::string& topic)
    {
        (void)topic;
        return true;
    }
};

// Messages that arrived on subscribed topics: topic and payload.
using ArrivedMessages = std::deque<std::pair<std::string, std::string>>;

class BrokerConnection : public BrokerLink {
public:
    enum class State { idle, connecting, connected };

    virtual State state() const = 0;
    // Starts an attempt from idle (the broker's name looked up first). False,
    // and reason, when it failed at once; the link stays idle.
    virtual bool start_connect(std::string& reason) = 0;
    // Runs the network for at most timeout. False when an attempt failed or
    // the connection was lost (the link is idle again; reason says why).
    virtual bool service(std::chrono::milliseconds timeout, std::string& reason) = 0;
    // Gives up an attempt or a connection without a clean stop.
    virtual void drop() = 0;
    // Sends what is queued (at most limit until every message is written,
    // and those of quality 1 confirmed), then disconnects cleanly: the
    // broker drops the last will.
    virtual void disconnect(std::chrono::milliseconds limit) = 0;
    virtual ArrivedMessages take_messages() = 0;
    // Whether every message handed over has been written (quality 0) or
    // confirmed by the broker (quality 1).
    virtual bool delivered() const { return true; }
};

}  // namespace kelvara
