#pragma once
// kvrecord's loop, apart from the network and the clocks: every interval the
// fitted sensors read through kvserver and stored in the history, then a
// little folding. One log line per kind of trouble (the history cannot be
// opened, kvserver does not answer, writing fails, the clock stepped back)
// until it clears.

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "common/readings.h"
#include "common/sensor_count.h"
#include "history/history_store.h"

namespace kelvara {

class RecordClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    RecordClock() = default;
    virtual ~RecordClock() = default;
    RecordClock(const RecordClock&) = delete;
    RecordClock& operator=(const RecordClock&) = delete;

    // The wall clock, in Unix seconds: when a reading was taken.
    virtual std::int64_t unix_now() = 0;
    // The steady clock: when the next cycle is due.
    virtual TimePoint now() = 0;
    // Sleeps for at most duration; a signal may end it early.
    virtual void nap(std::chrono::milliseconds duration) = 0;
};

// The machine's clocks; a nap is one nanosleep, which a signal ends.
class SystemRecordClock : public RecordClock {
public:
    std::int64_t unix_now() override;
    TimePoint now() override;
    void nap(std::chrono::milliseconds duration) override;
};

// One reading of kvserver for sensors first..last.
using ReadSensors = std::function<Readings(int first, int last)>;

struct RecordSettings {
    std::string database;
    HistoryRetention retention;
    HistoryMeta meta;
    // The sensors recorded: the fitted ones (every one when none is listed).
    std::array<bool, SENSOR_COUNT> sensors{true, true, true, true, true, true, true, true};
    std::string kvserver;  // HOST:PORT, as the log names it
    std::chrono::milliseconds cycle{60000};
    // (sensor, hour) groups folded after each cycle: far more than a cycle
    // adds (at most one a sensor an hour), so folding keeps up, yet few
    // enough that the cycle stays short.
    int fold_groups = 16;
};

// The longest one nap of the loop: how late a stop can be.
inline constexpr std::chrono::milliseconds RECORD_SLICE{1000};

class Recorder {
public:
    Recorder(RecordSettings settings, ReadSensors read, RecordClock& clock, std::ostream& log);

    // One cycle: the history opened when it is not, the sensors read and
    // stored, then folding. True when the readings were stored.
    bool cycle();
    // Cycles every settings.cycle until stop becomes non-zero.
    void run(const volatile std::sig_atomic_t& stop);

    HistoryStore& store() { return store_; }

private:
    bool open_history();
    void store_failed(int result);
    void clear(bool& trouble, const char* line);

    RecordSettings settings_;
    ReadSensors read_;
    RecordClock& clock_;
    std::ostream& log_;
    HistoryStore store_;
    int first_ = 1;
    int last_ = SENSOR_COUNT;
    // Each kind of trouble, logged once when it starts.
    bool cannot_open_ = false;
    bool no_answer_ = false;
    bool cannot_write_ = false;
    bool clock_stepped_ = false;
};

}  // namespace kelvara
