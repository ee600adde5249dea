// kvmqtt's publishing loop against a scripted broker connection and a clock
// that moves only when the loop waits: the delays between attempts, the log
// lines, the connect limit, a late cycle and a clean stop, in seconds of
// simulated time.

#include "mqtt/publish_loop.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using TimePoint = LoopClock::TimePoint;

// Time moves only through nap, which the loop and the kvserver read call to wait, and through
// advance_to, which the scripted connection calls while servicing. Minutes of simulated time
// therefore pass at once, and every timing is exact.
class FakeClock : public LoopClock {
public:
    TimePoint now() override { return now_; }
    void nap(milliseconds duration) override { now_ += duration; }
    // Takes the later of the two times so the clock never runs backwards, for instance when a
    // read's nap has already carried it past the connection's next event.
    void advance_to(TimePoint when) { now_ = std::max(now_, when); }
    // Seconds since the start, for the tables.
    double at() const { return std::chrono::duration<double>(now_ - TimePoint{}).count(); }

private:
    TimePoint now_{};
};

// What the broker does with one attempt.
struct Attempt {
    // refused fails start_connect at once; silent starts connecting but never answers; connects
    // completes 20 ms after the attempt.
    enum Kind { refused, silent, connects } kind = connects;
    milliseconds holds{-1};  // a connection: dropped after this long; below 0, never
};

// The broker's side as a script of attempts (the last one repeats).
class ScriptedConnection : public BrokerConnection {
public:
    // script must hold at least one attempt. Attempt n uses entry n, or the last entry once n runs
    // past the end, so {{refused}, {connects}} refuses the first attempt and connects on every
    // later one.
    ScriptedConnection(FakeClock& clock, std::vector<Attempt> script) : clock_(clock), script_(std::move(script)) {}

    State state() const override { return state_; }
    bool start_connect(std::string& reason) override
    {
        // Recorded before the script is consulted, so refused attempts are timed too.
        attempts.push_back(clock_.at());
        current_ = script_[std::min(attempts.size() - 1, script_.size() - 1)];
        if (current_.kind == Attempt::refused) {
            reason = "connection refused";
            return false;
        }
        state_ = State::connecting;
        // A silent attempt schedules its event at TimePoint::max(), so service only waits out its
        // timeouts and the loop has to give up by itself.
        event_ = current_.kind == Attempt::silent ? TimePoint::max() : clock_.now() + milliseconds(20);
        return true;
    }
    // Moves the clock to the next scheduled event if it falls within timeout, else to the end of
    // timeout with nothing changed. The event either completes a connect or, on a connected link,
    // ends it.
    bool service(milliseconds timeout, std::string& reason) override
    {
        const TimePoint until = clock_.now() + timeout;
        if (event_ > until) {
            clock_.advance_to(until);
            return true;
        }
        clock_.advance_to(event_);
        if (state_ == State::connecting) {
            state_ = State::connected;
            // A negative hold never drops. Otherwise the drop is timed from when the connection
            // was made, so {connects, 100 ms} attempted at 0 connects at 0.02 s and is lost at
            // 0.12 s.
            event_ = current_.holds < milliseconds(0) ? TimePoint::max() : clock_.now() + current_.holds;
            return true;
        }
        state_ = State::idle;
        reason = "connection lost";
        return false;
    }
    void drop() override { state_ = State::idle; }
    void disconnect(milliseconds /*limit*/) override
    {
        disconnected = true;
        state_ = State::idle;
    }
    bool publish(const MqttMessage& message) override
    {
        // Fails unless connected, so a clean stop sends nothing when the broker was never reached.
        if (state_ != State::connected)
            return false;
        sent.push_back(message.topic + ' ' + message.payload);
        // The broker sends a watched session's value back, and then another
        // kvmqtt's, when the script has one.
        if (message.topic.size() > 8 && message.topic.compare(message.topic.size() - 8, 8, "/session") == 0) {
            // Echoing the payload makes the watched session look written back. The intruder copy
            // appends sent.size(), so each copy differs.
            inbox.emplace_back(message.topic, message.payload);
            if (!intruder.empty())
                inbox.emplace_back(message.topic, intruder + ' ' + std::to_string(sent.size()));
        }
        return true;
    }
    bool subscribe(const std::string& /*topic*/) override { return state_ == State::connected; }
    ArrivedMessages take_messages() override
    {
        ArrivedMessages taken;
        taken.swap(inbox);
        return taken;
    }

    std::vector<double> attempts;  // seconds since the start
    std::vector<std::string> sent;
    bool disconnected = false;
    ArrivedMessages inbox;
    std::string intruder;  // another kvmqtt's nonce; empty: none

private:
    FakeClock& clock_;
    std::vector<Attempt> script_;
    Attempt current_;
    State state_ = State::idle;
    TimePoint event_ = TimePoint::max();
};

// Station gh with one sensor and a 2 s interval; its id appears in the expected status topic
// kelvara/gh/status.
StationDescription one_sensor_station()
{
    StationDescription station;
    station.id = "gh";
    station.name = "Greenhouse";
    station.sensors = {{1, "Bench"}};
    station.interval = seconds(2);
    return station;
}

struct LoopRun {
    std::vector<double> attempts;
    std::vector<std::string> log;
    std::vector<double> readings;  // when kvserver was read
    std::vector<std::string> sent;
    bool disconnected = false;
};

// Runs the loop over `length` of simulated time; read_takes is how long one
// reading of kvserver takes.
LoopRun run_for(std::vector<Attempt> script, seconds length, milliseconds read_takes = milliseconds(5),
                bool clean_stop = false)
{
    FakeClock clock;
    ScriptedConnection link(clock, std::move(script));
    std::ostringstream log;
    StationPublisher publisher(one_sensor_station(), false, "127.0.0.1:7323", log);
    LoopRun run;
    // Each reading is timed when it starts and then uses read_takes of simulated time, as a slow
    // kvserver would.
    const ReadKvserver read = [&](int first, int last) {
        run.readings.push_back(clock.at());
        clock.nap(read_takes);
        Readings readings = failed_readings(first, last, 0);
        readings.word[0] = 0x1500;
        return readings;
    };
    LoopSettings settings;
    settings.broker = "broker.lan:1883";
    settings.cycle = seconds(2);
    // The type a signal handler may set; here the test sets it itself before finish().
    volatile std::sig_atomic_t stop = 0;
    PublishLoop loop(settings, link, publisher, read, clock, log, stop);
    const TimePoint end = TimePoint{} + length;
    // The step cap ends the run even if a step were to leave the clock unmoved.
    for (int steps = 0; clock.now() < end && steps < 1000000; ++steps)
        loop.step();
    if (clean_stop) {
        stop = 1;
        // Clearing sent first leaves only what finish() publishes for the clean-stop test to
        // check.
        link.sent.clear();
        loop.finish();
    }
    std::istringstream lines(log.str());
    for (std::string line; std::getline(lines, line);)
        run.log.push_back(line);
    run.attempts = link.attempts;
    run.sent = link.sent;
    run.disconnected = link.disconnected;
    return run;
}

// Another kvmqtt writes the session while this one is connected: one line,
// each connection let go of at once, and the delays growing as for drops.
TEST(PublishLoop, AnotherKvmqttIsToldOnceAndKeptAwayFromWithGrowingDelays)
{
    FakeClock clock;
    ScriptedConnection link(clock, {{Attempt::connects}});
    // Every echo of the session now brings a second value carrying this other nonce, as if another
    // kvmqtt with the same station id had written it.
    link.intruder = "fedcba9876543210";
    std::ostringstream log;
    StationPublisher publisher(one_sensor_station(), false, "127.0.0.1:7323", log);
    publisher.watch_session("0123456789abcdef");
    int readings = 0;
    const ReadKvserver read = [&](int first, int last) {
        ++readings;
        return failed_readings(first, last, 0);
    };
    LoopSettings settings;
    settings.broker = "broker.lan:1883";
    settings.client_id = "kelvara-gh";
    volatile std::sig_atomic_t stop = 0;
    PublishLoop loop(settings, link, publisher, read, clock, log, stop);
    for (int steps = 0; clock.now() < TimePoint{} + seconds(130) && steps < 1000000; ++steps)
        loop.step();
    std::vector<int> attempts;
    for (const double t : link.attempts)
        attempts.push_back(static_cast<int>(t));
    // The delays run 1, 2, 4, ... 32, then 60: the attempt at 63 is followed by one at 123, and
    // the next would be 183, past the 130 s run.
    EXPECT_EQ(attempts, (std::vector<int>{0, 1, 3, 7, 15, 31, 63, 123}));
    // Eight attempts connect, yet the expected log holds three lines: the warning is written once,
    // and the reconnects after the second are not logged.
    EXPECT_EQ(log.str(), "kvmqtt: connected to broker broker.lan:1883\n"
                         "kvmqtt: another kvmqtt publishes as station id gh (with a client id of its own): give each "
                         "station its own [station] id; trying again after 1 s, growing to 60 s\n"
                         "kvmqtt: connected to broker broker.lan:1883\n");
    // No cycle ever reads kvserver, since each connection is let go before a reading.
    EXPECT_EQ(readings, 0);
}

// Whole seconds of the attempts: the tables' timings.
std::vector<int> whole(const std::vector<double>& times)
{
    std::vector<int> seconds_of;
    for (const double t : times)
        seconds_of.push_back(static_cast<int>(t));
    return seconds_of;
}

// When the broker refuses, the gaps run 1, 2, 4, ... 32 and then stay at 60, giving attempts at
// 123, 183 and 243 within 250 s. In the held-a-minute case the link is lost at about 61.02 s, more
// than a minute after connecting, so the delays start over at 1 and the retries come at 62, 64 and
// 68.
TEST(PublishLoop, DelaysGrowAndEachChangeOfStateIsOneLine)
{
    // A connection that drops 100 ms after its 20 ms connect, well inside the minute that would
    // count as holding.
    const milliseconds quick(100);
    const struct {
        const char* name;
        std::vector<Attempt> script;
        seconds length;
        std::vector<int> attempts;  // whole seconds
        std::vector<std::string> log;
    } cases[] = {
        {"a broker that refuses",
         {{Attempt::refused}},
         seconds(250),
         {0, 1, 3, 7, 15, 31, 63, 123, 183, 243},
         {"kvmqtt: cannot reach broker broker.lan:1883 (connection refused); trying again after 1 s, growing to 60 s"}},
        {"a broker that takes and drops at once",
         {{Attempt::connects, quick}},
         seconds(78),
         {0, 1, 3, 7, 15, 31, 63},
         {"kvmqtt: connected to broker broker.lan:1883",
          "kvmqtt: lost broker broker.lan:1883 (connection lost); reconnecting",
          "kvmqtt: connected to broker broker.lan:1883",
          "kvmqtt: lost broker broker.lan:1883 again (connection lost): 2 times in a row within a minute of "
          "connecting; trying again after 2 s",
          "kvmqtt: lost broker broker.lan:1883 again (connection lost): 4 times in a row within a minute of "
          "connecting; trying again after 8 s"}},
        {"a connection that held a minute starts the delays over",
         {{Attempt::connects, seconds(61)}, {Attempt::refused}},
         seconds(70),
         {0, 62, 64, 68},
         {"kvmqtt: connected to broker broker.lan:1883",
          "kvmqtt: lost broker broker.lan:1883 (connection lost); reconnecting"}},
        {"lost, failures, back",
         {{Attempt::connects, seconds(5)}, {Attempt::refused}, {Attempt::refused}, {Attempt::connects}},
         seconds(20),
         {0, 6, 8, 12},
         {"kvmqtt: connected to broker broker.lan:1883",
          "kvmqtt: lost broker broker.lan:1883 (connection lost); reconnecting",
          "kvmqtt: connected to broker broker.lan:1883"}},
        {"drops, then a connection that holds",
         {{Attempt::connects, quick},
          {Attempt::connects, quick},
          {Attempt::connects, quick},
          {Attempt::connects, seconds(-1)}},
         seconds(70),
         {0, 1, 3, 7},
         {"kvmqtt: connected to broker broker.lan:1883",
          "kvmqtt: lost broker broker.lan:1883 (connection lost); reconnecting",
          "kvmqtt: connected to broker broker.lan:1883",
          "kvmqtt: lost broker broker.lan:1883 again (connection lost): 2 times in a row within a minute of "
          "connecting; trying again after 2 s",
          "kvmqtt: connection to broker broker.lan:1883 held for a minute after 3 drops"}},
        {"an attempt nobody answers is given up after 10 s",
         {{Attempt::silent}, {Attempt::connects}},
         seconds(20),
         {0, 11},
         {"kvmqtt: cannot reach broker broker.lan:1883 (no answer within 10 s); trying again after 1 s, growing to "
          "60 s",
          "kvmqtt: connected to broker broker.lan:1883"}},
    };
    // Each case gets a fresh loop and connection through run_for; SCOPED_TRACE names the case in
    // any failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LoopRun run = run_for(c.script, c.length);
        EXPECT_EQ(whole(run.attempts), c.attempts);
        EXPECT_EQ(run.log, c.log);
    }
}

// With 2.5 s reads, the expected 0, 4 and 9 follow from each reading starting 2 s after the
// previous one ended: about 0 to 2.5, then 4.5 to 7, then 9.
TEST(PublishLoop, ReadsOnceACycleAndALateCycleBringsNoBurst)
{
    const struct {
        const char* name;
        milliseconds read_takes;
        std::vector<int> readings;  // whole seconds
    } cases[] = {
        {"on time", milliseconds(5), {0, 2, 4, 6, 8}},
        // Each reading takes longer than the cycle: the next one follows a
        // whole cycle after the late one ends, never at once.
        {"late", milliseconds(2500), {0, 4, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LoopRun run = run_for({{Attempt::connects}}, seconds(9), c.read_takes);
        EXPECT_EQ(whole(run.readings), c.readings);
    }
}

TEST(PublishLoop, ACleanStopSaysOfflineOnlyOnAConnection)
{
    // After a 3 s run on a connection, finish publishes the offline status and disconnects; with a
    // refused broker it does neither.
    const LoopRun connected = run_for({{Attempt::connects}}, seconds(3), milliseconds(5), true);
    EXPECT_EQ(connected.sent, std::vector<std::string>{"kelvara/gh/status offline"});
    EXPECT_TRUE(connected.disconnected);
    const LoopRun unreachable = run_for({{Attempt::refused}}, seconds(3), milliseconds(5), true);
    EXPECT_TRUE(unreachable.sent.empty());
    EXPECT_FALSE(unreachable.disconnected);
}

}  // namespace
}  // namespace kelvara
