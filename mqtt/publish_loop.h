#pragma once
// kvmqtt's publishing loop, apart from the network and the clock: attempts to
// reach the broker with a growing delay, the connection serviced, kvserver
// read once a cycle and the readings handed to the publisher, and a clean
// stop. One log line per change of the broker's state; a connection that
// keeps being dropped is counted, not logged each time.

#include <chrono>
#include <csignal>
#include <functional>
#include <ostream>
#include <string>

#include "common/readings.h"
#include "mqtt/broker_link.h"
#include "mqtt/reconnect_backoff.h"
#include "mqtt/station_publisher.h"

namespace kelvara {

class LoopClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    LoopClock() = default;
    virtual ~LoopClock() = default;
    LoopClock(const LoopClock&) = delete;
    LoopClock& operator=(const LoopClock&) = delete;

    virtual TimePoint now() = 0;
    // Sleeps for at most duration; a signal may end it early.
    virtual void nap(std::chrono::milliseconds duration) = 0;
};

// The machine's steady clock; a nap is one nanosleep, which a signal ends.
class SteadyLoopClock : public LoopClock {
public:
    TimePoint now() override;
    void nap(std::chrono::milliseconds duration) override;
};

struct LoopSettings {
    std::string broker;  // HOST:PORT, as log lines name it
    // Between two readings of kvserver.
    std::chrono::milliseconds cycle{60000};
    // An attempt whose socket neither connects nor fails (a host that drops
    // the packets) is given up after this long.
    std::chrono::milliseconds connect_limit{10000};
    // How long a clean stop waits for the broker to take "offline".
    std::chrono::milliseconds stop_limit{2000};
    // How long after connecting the broker's retained configs of numbers no
    // longer fitted are awaited (it sends them at once on subscription).
    std::chrono::milliseconds discovery_check{2000};
    // The client id, as the line about a second kvmqtt names it.
    std::string client_id;
};

// The longest one step blocks, apart from a name lookup and a reading of
// kvserver: how late a stop or the next step can be.
inline constexpr std::chrono::milliseconds LOOP_SLICE{1000};

// One reading of kvserver for sensors first..last.
using ReadKvserver = std::function<Readings(int first, int last)>;

class PublishLoop {
public:
    // stop: non-zero once the program is asked to end (a signal handler
    // sets it); an attempt it cuts short is not logged.
    PublishLoop(LoopSettings settings, BrokerConnection& link, StationPublisher& publisher, ReadKvserver read,
                LoopClock& clock, std::ostream& log, const volatile std::sig_atomic_t& stop);

    // Steps until stop, then the clean stop.
    void run();
    // One pass: the connect step when the link is idle, else the reading step.
    void step();
    // When the link is idle: waits for the next attempt (a slice at most),
    // or starts it.
    void connect_step();
    // When an attempt or a connection is up: the network for a slice, and
    // kvserver read and the readings published when a cycle is due.
    void reading_step();
    // The station offline, sent before a clean disconnect when connected.
    void finish();

private:
    void attempt_failed(const std::string& reason);
    void connection_made();
    void connection_lost(const std::string& reason);
    void conflict_found(SessionWatch::Other other);
    void note_held();
    void read_and_publish();

    LoopSettings settings_;
    BrokerConnection& link_;
    StationPublisher& publisher_;
    ReadKvserver read_;
    LoopClock& clock_;
    std::ostream& log_;
    const volatile std::sig_atomic_t& stop_;

    ReconnectBackoff backoff_;
    LoopClock::TimePoint next_attempt_{};
    LoopClock::TimePoint attempt_started_{};
    LoopClock::TimePoint next_reading_{};
    LoopClock::TimePoint check_until_{};
    bool checking_ = false;
    // Another kvmqtt as this station: told once in the process's life.
    bool conflict_told_ = false;
    // Attempts failing since the last connection (or the start), logged once.
    bool down_ = false;
    // Connections that ended within RECONNECT_HOLD of being made, in a row.
    int drops_ = 0;
};

}  // namespace kelvara
