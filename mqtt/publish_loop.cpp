#include "mqtt/publish_loop.h"

#include <algorithm>
#include <ctime>
#include <utility>

namespace kelvara {

namespace {

using std::chrono::milliseconds;

// 1, 2, 4, 8...: the counts of drops that get a log line.
bool power_of_two(int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

}  // namespace

LoopClock::TimePoint SteadyLoopClock::now()
{
    return std::chrono::steady_clock::now();
}

void SteadyLoopClock::nap(milliseconds duration)
{
    if (duration <= milliseconds(0))
        return;
    // Not std::this_thread::sleep_for: it sleeps on after a signal.
    timespec wait{};
    wait.tv_sec = static_cast<std::time_t>(duration.count() / 1000);
    wait.tv_nsec = static_cast<long>(duration.count() % 1000) * 1000000L;
    ::nanosleep(&wait, nullptr);
}

PublishLoop::PublishLoop(LoopSettings settings, BrokerConnection& link, StationPublisher& publisher, ReadKvserver read,
                         LoopClock& clock, std::ostream& log, const volatile std::sig_atomic_t& stop)
    : settings_(std::move(settings)), link_(link), publisher_(publisher), read_(std::move(read)), clock_(clock),
      log_(log), stop_(stop)
{
    next_attempt_ = clock_.now();
}

void PublishLoop::run()
{
    while (stop_ == 0)
        step();
    finish();
}

void PublishLoop::step()
{
    if (link_.state() == BrokerConnection::State::idle)
        connect_step();
    else
        reading_step();
}

void PublishLoop::connect_step()
{
    const auto now = clock_.now();
    if (now < next_attempt_) {
        clock_.nap(
            std::min(std::chrono::duration_cast<milliseconds>(next_attempt_ - now) + milliseconds(1), LOOP_SLICE));
        return;
    }
    attempt_started_ = now;
    std::string reason;
    if (!link_.start_connect(reason))
        attempt_failed(reason);
}

void PublishLoop::reading_step()
{
    const bool was_connected = link_.state() == BrokerConnection::State::connected;
    // Up to the next reading, or to the end of the attempt's time.
    const auto until = std::chrono::duration_cast<milliseconds>(
        (was_connected ? next_reading_ : attempt_started_ + settings_.connect_limit) - clock_.now());
    const milliseconds slice = std::clamp(until, milliseconds(0), LOOP_SLICE);
    std::string reason;
    if (!link_.service(slice, reason)) {
        if (was_connected)
            connection_lost(reason);
        else
            attempt_failed(reason);
        return;
    }
    if (link_.state() == BrokerConnection::State::connecting) {
        if (clock_.now() - attempt_started_ >= settings_.connect_limit) {
            link_.drop();
            attempt_failed("no answer within " + std::to_string(settings_.connect_limit.count() / 1000) + " s");
        }
        return;
    }
    if (link_.state() != BrokerConnection::State::connected)
        return;
    if (!was_connected)
        connection_made();
    note_held();
    for (const auto& [topic, payload] : link_.take_messages())
        publisher_.message_arrived(link_, topic, payload);
    if (const SessionWatch::Other other = publisher_.take_conflict(); other != SessionWatch::Other::none) {
        conflict_found(other);
        return;
    }
    if (checking_ && clock_.now() >= check_until_) {
        publisher_.discovery_check_over(link_);
        checking_ = false;
    }
    if (clock_.now() >= next_reading_)
        read_and_publish();
}

void PublishLoop::finish()
{
    if (link_.state() == BrokerConnection::State::connected) {
        publisher_.stopping(link_);
        link_.disconnect(settings_.stop_limit);
    }
    else {
        link_.drop();
    }
}

void PublishLoop::read_and_publish()
{
    publisher_.publish_readings(link_, read_(publisher_.first_sensor(), publisher_.last_sensor()));
    next_reading_ += settings_.cycle;
    // A cycle that ran late (a long stop of the machine, a slow kvserver)
    // does not bring a burst of catching up.
    const auto now = clock_.now();
    if (next_reading_ < now)
        next_reading_ = now + settings_.cycle;
}

// An attempt failed: one log line when the broker goes from reachable (or
// not yet tried) to not; then silence until it is back.
void PublishLoop::attempt_failed(const std::string& reason)
{
    const auto now = clock_.now();
    const std::chrono::seconds delay = backoff_.failed(now);
    next_attempt_ = now + delay;
    // An attempt cut short by a stop says nothing, nor one after a loss the
    // log has just told.
    const bool told = down_ || drops_ > 0;
    down_ = true;
    if (stop_ != 0 || told)
        return;
    log_ << "kvmqtt: cannot reach broker " << settings_.broker << " (" << reason << "); trying again after "
         << delay.count() << " s, growing to " << RECONNECT_MAX.count() << " s\n";
    log_.flush();
}

void PublishLoop::connection_made()
{
    const auto now = clock_.now();
    backoff_.connected(now);
    // While the broker keeps dropping the connection, the reconnections are
    // counted in the drop lines instead.
    if (down_ || drops_ < 2) {
        log_ << "kvmqtt: connected to broker " << settings_.broker << '\n';
        log_.flush();
    }
    down_ = false;
    publisher_.connected(link_);
    next_reading_ = now;
    checking_ = true;
    check_until_ = now + settings_.discovery_check;
}

void PublishLoop::connection_lost(const std::string& reason)
{
    const auto now = clock_.now();
    const bool held = backoff_.held(now);
    const std::chrono::seconds delay = backoff_.failed(now);
    next_attempt_ = now + delay;
    drops_ = held ? 1 : drops_ + 1;
    if (drops_ == 1)
        log_ << "kvmqtt: lost broker " << settings_.broker << " (" << reason << "); reconnecting\n";
    else if (power_of_two(drops_))
        log_ << "kvmqtt: lost broker " << settings_.broker << " again (" << reason << "): " << drops_
             << " times in a row within a minute of connecting; trying again after " << delay.count() << " s\n";
    log_.flush();
}

// Another kvmqtt publishes as this station: this one lets go of the broker
// and keeps away as after a drop (the delay growing while it goes on), so
// that two stations do not take the broker from each other every second.
void PublishLoop::conflict_found(SessionWatch::Other other)
{
    link_.drop();
    const auto now = clock_.now();
    const std::chrono::seconds delay = backoff_.failed(now);
    next_attempt_ = now + delay;
    ++drops_;
    if (conflict_told_)
        return;
    conflict_told_ = true;
    log_ << "kvmqtt: another kvmqtt ";
    if (other == SessionWatch::Other::alongside)
        log_ << "publishes as station id " << publisher_.station().id << " (with a client id of its own)";
    else
        log_ << "uses client id " << settings_.client_id << " / station id " << publisher_.station().id;
    log_ << ": give each station its own [station] id; trying again after " << delay.count() << " s, growing to "
         << RECONNECT_MAX.count() << " s\n";
    log_.flush();
}

// A connection that held for a minute ends a run of drops.
void PublishLoop::note_held()
{
    if (drops_ == 0 || !backoff_.held(clock_.now()))
        return;
    if (drops_ >= 2) {
        log_ << "kvmqtt: connection to broker " << settings_.broker << " held for a minute after " << drops_
             << " drops\n";
        log_.flush();
    }
    drops_ = 0;
}

}  // namespace kelvara
