/*
 * Turns the broker connection's events into MQTT messages for one station. connected resets the
 * per-connection state, writes the session value and marks the station online. With discovery it
 * also sends every config and subscribes to the config topics that may still hold stale retained
 * configs. message_arrived routes each incoming message: session values go to the SessionWatch,
 * Home Assistant's "online" resends the configs, and while checking_ is set a non-empty stale
 * config is answered with an empty one, until discovery_check_over unsubscribes. publish_readings
 * logs what changed, publishes availability where it changed and publishes state on every reading.
 */
#include "mqtt/station_publisher.h"

#include <utility>

#include "common/status_text.h"

namespace kelvara {

StationPublisher::StationPublisher(StationDescription station, bool discovery, std::string kvserver, std::ostream& log)
    : station_(std::move(station)), discovery_(discovery), kvserver_(std::move(kvserver)), log_(log)
{
}

int StationPublisher::first_sensor() const
{
    // The list keeps the fitted sensors in order, so its front and back bound the range; with
    // none, 1 and 0 make an empty range.
    return station_.sensors.empty() ? 1 : station_.sensors.front().number;
}

int StationPublisher::last_sensor() const
{
    return station_.sensors.empty() ? 0 : station_.sensors.back().number;
}

void StationPublisher::connected(BrokerLink& link)
{
    // unknown matches neither online nor offline, so the first publish_readings of each connection
    // sends every fitted sensor's availability again.
    published_.fill(Availability::unknown);
    conflict_ = SessionWatch::Other::none;
    // Subscribed before the write: what the broker kept arrives before this
    // connection's own value.
    if (session_.active()) {
        link.subscribe(station_session_topic(station_));
        // Each connection writes a new retained value: the nonce with the connection count
        // SessionWatch just raised.
        link.publish(session_.connected(station_));
    }
    link.publish(station_status_message(station_, true));
    if (!discovery_)
        return;
    link.subscribe(assistant_status_topic(station_));
    send_discovery(link);
    // A number the station no longer lists, or a band taken out of the file,
    // may still have a retained config from an earlier setup: the broker
    // sends it on subscription, and an empty one makes Home Assistant drop
    // it. Topics without one get nothing.
    checking_ = true;
    // has_band is false for a number not fitted, so such a number subscribes both topics, while a
    // fitted one without a band subscribes only its band topic.
    for (int n = 1; n <= SENSOR_COUNT; ++n) {
        if (!fitted(n))
            link.subscribe(sensor_discovery_topic(station_, n));
        if (!has_band(n))
            link.subscribe(band_discovery_topic(station_, n));
    }
}

bool StationPublisher::has_band(int number) const
{
    for (const PublishedSensor& sensor : station_.sensors) {
        if (sensor.number == number)
            return sensor.band.given();
    }
    return false;
}

bool StationPublisher::fitted(int number) const
{
    for (const PublishedSensor& sensor : station_.sensors) {
        if (sensor.number == number)
            return true;
    }
    return false;
}

void StationPublisher::message_arrived(BrokerLink& link, std::string_view topic, std::string_view payload)
{
    if (session_.active() && topic == station_session_topic(station_)) {
        const SessionWatch::Other other = session_.arrived(payload);
        // A none result leaves an earlier conflict in place until take_conflict reads it.
        if (other != SessionWatch::Other::none)
            conflict_ = other;
        return;
    }
    if (!discovery_)
        return;
    // Any other payload on Home Assistant's status topic, such as "offline", sends nothing.
    if (topic == assistant_status_topic(station_)) {
        if (payload == PAYLOAD_ONLINE)
            send_discovery(link);
        return;
    }
    // An empty payload is the removal itself coming back.
    for (int n = 1; checking_ && !payload.empty() && n <= SENSOR_COUNT; ++n) {
        // Once checking_ is false, retained configs that arrive after discovery_check_over are
        // left alone; a topic that matches neither test falls through without a reply.
        if (!fitted(n) && topic == sensor_discovery_topic(station_, n)) {
            link.publish(sensor_discovery_removal(station_, n));
            return;
        }
        if (!has_band(n) && topic == band_discovery_topic(station_, n)) {
            link.publish(band_discovery_removal(station_, n));
            return;
        }
    }
}

void StationPublisher::discovery_check_over(BrokerLink& link)
{
    if (!checking_)
        return;
    checking_ = false;
    // station_ does not change after construction, so this unsubscribes the same topics that
    // connected subscribed.
    for (int n = 1; n <= SENSOR_COUNT; ++n) {
        if (!fitted(n))
            link.unsubscribe(sensor_discovery_topic(station_, n));
        if (!has_band(n))
            link.unsubscribe(band_discovery_topic(station_, n));
    }
}

SessionWatch::Other StationPublisher::take_conflict()
{
    // Reading the conflict resets it to none, so each conflict is reported once.
    return std::exchange(conflict_, SessionWatch::Other::none);
}

void StationPublisher::send_discovery(BrokerLink& link)
{
    for (std::size_t index = 0; index < station_.sensors.size(); ++index) {
        link.publish(sensor_discovery_message(station_, index));
        // Sensors without a band send no band config; any stale one they have is emptied by the
        // check that connected starts.
        if (station_.sensors[index].band.given())
            link.publish(band_discovery_message(station_, index));
    }
}

void StationPublisher::publish_readings(BrokerLink& link, const Readings& readings)
{
    log_changes(readings);
    for (const PublishedSensor& sensor : station_.sensors) {
        const int n = sensor.number;
        // A sensor the reading does not cover has no value: unavailable.
        const int status = readings.covers(n) ? readings.status[Readings::slot(n)] : STATUS_NO_ANSWER;
        // Only status 0 counts as online. For example, sensor 3 failing two readings in a row
        // sends offline once, while its state still goes out each time.
        const Availability now = status == 0 ? Availability::online : Availability::offline;
        Availability& published = published_[Readings::slot(n)];
        if (published != now) {
            link.publish(sensor_availability_message(station_, n, now == Availability::online));
            published = now;
        }
        link.publish(sensor_state_message(station_, readings, n));
    }
}

void StationPublisher::stopping(BrokerLink& link)
{
    link.publish(station_status_message(station_, false));
}

void StationPublisher::log_changes(const Readings& readings)
{
    bool answered = false;
    for (const PublishedSensor& sensor : station_.sensors) {
        const int n = sensor.number;
        answered = answered || (readings.covers(n) && readings.status[Readings::slot(n)] != STATUS_NO_ANSWER);
    }
    // A station with no fitted sensor counts as answering, so it never logs kvserver as silent.
    if (station_.sensors.empty())
        answered = true;
    if (answered != kvserver_answered_) {
        log_ << "kvmqtt: kvserver " << kvserver_
             << (answered ? " answers again" : " does not answer: every sensor unavailable") << '\n';
        log_.flush();
        kvserver_answered_ = answered;
    }
    // While kvserver is silent, last_status_ is left as it was, so when it answers again each
    // sensor is compared with its status from before the outage.
    if (!answered)
        return;
    for (const PublishedSensor& sensor : station_.sensors) {
        const int n = sensor.number;
        // For the log, an uncovered sensor counts as reading (0), unlike for availability.
        // last_status_ starts at 0, so a sensor failing with status 5 logs one "fails" line, stays
        // quiet while it keeps 5, and logs "reads again" on its next 0.
        const int status = readings.covers(n) ? readings.status[Readings::slot(n)] : 0;
        int& last = last_status_[Readings::slot(n)];
        if (status == last)
            continue;
        if (status == 0)
            log_ << "kvmqtt: sensor " << n << " reads again\n";
        else
            log_ << "kvmqtt: sensor " << n << " fails: " << status_text(status) << " (" << status << ")\n";
        log_.flush();
        last = status;
    }
}

}  // namespace kelvara
