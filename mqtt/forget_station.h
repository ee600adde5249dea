#pragma once
// kvmqtt -forget: a retired station's retained topics emptied on the broker,
// so that Home Assistant drops its device and entities and no subscriber
// meets its last status again.

#include <chrono>
#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "mqtt/broker_link.h"
#include "mqtt/station_messages.h"

namespace kelvara {

// An empty retained message for every topic a station of this id may have
// left retained, whichever sensors it had: its status and session, each
// number's availability and discovery config.
std::vector<MqttMessage> station_forget_messages(const StationDescription& station);

// Connects (within limit), publishes those messages, waits (within limit)
// until the broker confirmed each, and disconnects. broker is HOST:PORT, as
// the lines name it. 0 and one line saying what was emptied, or 1 and why not.
int forget_station(BrokerConnection& link, const StationDescription& station, const std::string& broker,
                   std::chrono::milliseconds limit, std::ostream& log, const volatile std::sig_atomic_t& stop);

}  // namespace kelvara
