#pragma once
// What the publisher needs of a broker connection: hand over a message,
// subscribe to a topic. The real one is libmosquitto's; tests record.

#include <string>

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
};

}  // namespace kelvara
