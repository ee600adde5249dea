#pragma once
// kvmqtt's behaviour on a connection, apart from the network: what goes out
// when the broker takes it, when Home Assistant restarts, after each reading
// of kvserver, and on a clean stop. Log lines only when something changes.

#include <array>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "common/readings.h"
#include "mqtt/broker_link.h"
#include "mqtt/station_messages.h"
#include "mqtt/station_session.h"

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

    // Watches the session topic from the next connection on (see SessionWatch).
    void watch_session(std::string nonce) { session_ = SessionWatch(std::move(nonce)); }

    // The broker took the connection: the session written and watched, the
    // station online, Home Assistant's status subscribed, every discovery
    // config sent, and the config topics of the numbers not fitted (and the
    // problem entities of sensors without a band) subscribed, to empty those
    // the broker still keeps. Sensor availability
    // goes out again with the next readings.
    void connected(BrokerLink& link);
    // A message on a subscribed topic: Home Assistant saying "online" gets
    // every discovery config again; a retained config of a number not fitted
    // is emptied (until discovery_check_over); another kvmqtt's session is
    // noted for take_conflict.
    void message_arrived(BrokerLink& link, std::string_view topic, std::string_view payload);
    // The broker has had time to send its retained configs: the numbers not
    // fitted are unsubscribed.
    void discovery_check_over(BrokerLink& link);
    // Whether another kvmqtt showed itself on the session topic since the
    // last call, and how.
    SessionWatch::Other take_conflict();
    // One reading of kvserver: each fitted sensor's availability where it
    // changed, then its state.
    void publish_readings(BrokerLink& link, const Readings& readings);
    // A clean stop: the station offline.
    void stopping(BrokerLink& link);

private:
    enum class Availability { unknown, online, offline };

    void send_discovery(BrokerLink& link);
    bool fitted(int number) const;
    bool has_band(int number) const;  // fitted, with a low or a high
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
    SessionWatch session_;
    SessionWatch::Other conflict_ = SessionWatch::Other::none;
    // Config topics of numbers not fitted are being checked on this connection.
    bool checking_ = false;
};

}  // namespace kelvara
