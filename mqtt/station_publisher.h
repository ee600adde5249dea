#pragma once
// kvmqtt's behaviour on a connection, apart from the network: what goes out
// when the broker takes it, when Home Assistant restarts, after each reading
// of kvserver, and on a clean stop. Log lines only when something changes.

#include <array>
#include <ostream>
#include <string>
#include <string_view>

#include "common/readings.h"
#include "mqtt/broker_link.h"
#include "mqtt/station_messages.h"

namespace kelvara {

class StationPublisher {
public:
    // discovery: whether Home Assistant discovery configs are published.
    // kvserver names kvserver's address in log lines.
    StationPublisher(StationDescription station, bool discovery, std::string kvserver, std::ostream& log);

    const StationDescription& station() const { return station_; }
    // The lowest and highest fitted sensor: the range to ask kvserver for.
    int first_sensor() const;
    int last_sensor() const;

    // The broker took the connection: the station online, Home Assistant's
    // status subscribed, every discovery config sent (and the configs of the
    // numbers not fitted emptied). Sensor availability goes out again with
    // the next readings.
    void connected(BrokerLink& link);
    // A message on a subscribed topic: Home Assistant saying "online" gets
    // every discovery config again.
    void message_arrived(BrokerLink& link, std::string_view topic, std::string_view payload);
    // One reading of kvserver: each fitted sensor's availability where it
    // changed, then its state.
    void publish_readings(BrokerLink& link, const Readings& readings);
    // A clean stop: the station offline.
    void stopping(BrokerLink& link);

private:
    enum class Availability { unknown, online, offline };

    void send_discovery(BrokerLink& link);
    void log_changes(const Readings& readings);

    StationDescription station_;
    bool discovery_;
    std::string kvserver_;
    std::ostream& log_;
    // What each sensor's availability topic says on this connection.
    std::array<Availability, SENSOR_COUNT> published_{};
    // For the log: kvserver answering, and each sensor's last status.
    bool kvserver_answered_ = true;
    std::array<int, SENSOR_COUNT> last_status_{};
};

}  // namespace kelvara
