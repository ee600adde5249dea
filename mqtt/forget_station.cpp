/*
 * Empties a station's retained topics on the broker, all within one deadline set at the start.
 * wait_connected starts an attempt and runs the network in short slices until the link is
 * connected. forget_station then hands over one empty retained message per topic and keeps
 * servicing until the link reports every one delivered. It disconnects cleanly whether or not that
 * happened.
 */
#include "mqtt/forget_station.h"

#include "mqtt/station_session.h"

namespace kelvara {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Each service call runs the network at most this long, so a stop or the deadline is noticed
// within about a tenth of a second.
constexpr milliseconds SLICE{100};

MqttMessage emptied(std::string topic)
{
    // An empty retained message, which a broker takes as the topic's retained message removed.
    return {std::move(topic), "", true, 1};
}

// Runs the network until the link is connected, the limit passes or a stop
// comes. False, and why, otherwise.
bool wait_connected(BrokerConnection& link, Clock::time_point deadline, const volatile std::sig_atomic_t& stop,
                    std::string& reason)
{
    if (!link.start_connect(reason))
        return false;
    while (link.state() != BrokerConnection::State::connected) {
        if (!link.service(SLICE, reason))
            return false;
        // Checked only after a slice ran without failure; a stop or the deadline drops the
        // half-made attempt, leaving the link idle.
        if (stop != 0 || Clock::now() >= deadline) {
            reason = stop != 0 ? "stopped" : "no answer in time";
            link.drop();
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<MqttMessage> station_forget_messages(const StationDescription& station)
{
    std::vector<MqttMessage> messages;
    messages.push_back(emptied(station_status_topic(station)));
    messages.push_back(emptied(station_session_topic(station)));
    // Every sensor number is covered, fitted or not, so the list holds 2 + 3 × SENSOR_COUNT
    // messages.
    for (int n = 1; n <= SENSOR_COUNT; ++n) {
        messages.push_back(emptied(sensor_availability_topic(station, n)));
        messages.push_back(emptied(sensor_discovery_topic(station, n)));
        messages.push_back(emptied(band_discovery_topic(station, n)));
    }
    return messages;
}

int forget_station(BrokerConnection& link, const StationDescription& station, const std::string& broker,
                   milliseconds limit, std::ostream& log, const volatile std::sig_atomic_t& stop)
{
    const auto deadline = Clock::now() + limit;
    std::string reason;
    if (!wait_connected(link, deadline, stop, reason)) {
        log << "kvmqtt: cannot reach broker " << broker << " (" << reason << "): nothing forgotten\n";
        return 1;
    }
    const std::vector<MqttMessage> messages = station_forget_messages(station);
    bool handed = true;
    for (const MqttMessage& message : messages)
        handed = link.publish(message) && handed;
    // Shares the connect deadline: a slow connection leaves less time for the confirmations.
    while (handed && !link.delivered() && stop == 0 && Clock::now() < deadline) {
        if (!link.service(SLICE, reason)) {
            handed = false;
            break;
        }
    }
    const bool delivered = handed && link.delivered();
    // Runs on failure too, with up to a second more to flush what is queued.
    link.disconnect(milliseconds(1000));
    if (!delivered) {
        log << "kvmqtt: broker " << broker << " did not confirm the emptied topics of station " << station.id
            << " in time; run -forget again\n";
        return 1;
    }
    log << "kvmqtt: station " << station.id << " forgotten on broker " << broker << ": " << messages.size()
        << " retained topics emptied\n";
    return 0;
}

}  // namespace kelvara
