/*
 * Runs kvrecord's cycles: each reads the sensor range through ReadSensors, stamps it with wall
 * time, stores it with HistoryStore and then folds a few groups. run paces the cycles on the
 * steady clock. The store is opened lazily by cycle and closed on an open failure, on a damaged
 * file or when run ends. Four flags each log a trouble once when it starts, and clear logs once
 * when it ends. SystemRecordClock supplies time(), steady_clock and nanosleep.
 */
#include "record/record_loop.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include <sqlite3.h>

#include "common/status_codes.h"

namespace kelvara {

std::int64_t SystemRecordClock::unix_now()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

RecordClock::TimePoint SystemRecordClock::now()
{
    return std::chrono::steady_clock::now();
}

void SystemRecordClock::nap(std::chrono::milliseconds duration)
{
    // A zero or negative duration returns without sleeping.
    if (duration.count() <= 0)
        return;
    timespec wait{};
    // Splits into seconds and nanoseconds: 1500 ms gives 1 s and 500000000 ns.
    wait.tv_sec = static_cast<time_t>(duration.count() / 1000);
    wait.tv_nsec = static_cast<long>((duration.count() % 1000) * 1000000);
    ::nanosleep(&wait, nullptr);
}

Recorder::Recorder(RecordSettings settings, ReadSensors read, RecordClock& clock, std::ostream& log)
    : settings_(std::move(settings)), read_(std::move(read)), clock_(clock), log_(log)
{
    // One read covers the fitted sensors, from the first to the last.
    first_ = SENSOR_COUNT + 1;
    last_ = 0;
    for (int n = 1; n <= SENSOR_COUNT; ++n) {
        if (settings_.sensors[Readings::slot(n)]) {
            first_ = std::min(first_, n);
            last_ = n;
        }
    }
}

void Recorder::clear(bool& trouble, const char* line)
{
    // The recovery line is logged only when the trouble was set, so each recovery is said once.
    if (trouble && line != nullptr)
        log_ << "kvrecord: " << line << '\n' << std::flush;
    trouble = false;
}

bool Recorder::open_history()
{
    // An open store returns at once, so meta is written only on a fresh opening.
    if (store_.is_open())
        return true;
    const HistoryOpening opening = store_.open(settings_.database, clock_.unix_now());
    // A broken file is said once: it is moved aside, so it is not met again.
    if (!opening.moved_to.empty())
        log_ << "kvrecord: " << settings_.database << ' ' << opening.broken_reason << ": moved aside to "
             << opening.moved_to << (opening.opened ? ", a new history begins" : "") << '\n';
    // A failed open is treated as SQLITE_CANTOPEN so the same path handles it and a failed meta
    // write.
    const int result = opening.opened ? store_.write_meta(settings_.meta) : SQLITE_CANTOPEN;
    if (result != SQLITE_OK) {
        // Only the first failure is logged, with the store's message when the file opened but meta
        // failed, else the opening's problem.
        if (!cannot_open_)
            log_ << "kvrecord: " << (opening.opened ? settings_.database + ": " + store_.message() : opening.problem)
                 << "; nothing is recorded until it can be opened\n";
        log_.flush();
        cannot_open_ = true;
        // Closing makes the next cycle retry the whole opening.
        store_.close();
        return false;
    }
    clear(cannot_open_, "the history opens again; recording goes on");
    log_.flush();
    return true;
}

void Recorder::store_failed(int result)
{
    // A file found damaged while in use is checked, and moved aside, at the
    // next cycle's opening.
    if (result == SQLITE_CORRUPT || result == SQLITE_NOTADB) {
        store_.close();
        return;
    }
    if (!cannot_write_)
        log_ << "kvrecord: " << settings_.database << ": " << sqlite3_errstr(result)
             << "; readings are lost until it can be written again\n"
             << std::flush;
    cannot_write_ = true;
}

bool Recorder::cycle()
{
    // The read comes before the history opens, so kvserver trouble is logged even while the
    // history cannot open; taken is stamped after the read returns.
    Readings readings = read_(first_, last_);
    const std::int64_t taken = clock_.unix_now();
    bool answered = false;
    // Answered when any sensor read has a status other than STATUS_NO_ANSWER.
    for (int n : readings.sensors())
        answered = answered || readings.status[Readings::slot(n)] != STATUS_NO_ANSWER;
    if (!answered && !no_answer_)
        log_ << "kvrecord: kvserver " << settings_.kvserver << " does not answer; its readings are recorded as failed ("
             << STATUS_NO_ANSWER << ")\n"
             << std::flush;
    if (answered)
        clear(no_answer_, "kvserver answers again");
    else
        no_answer_ = true;
    // When the history cannot open, this cycle's readings are dropped and the result is false.
    if (!open_history())
        return false;
    bool stepped = false;
    const int result = store_.record(readings, settings_.sensors, taken, stepped);
    if (result != SQLITE_OK) {
        store_failed(result);
        return false;
    }
    clear(cannot_write_, "the history is written again; recording goes on");
    if (stepped && !clock_stepped_)
        log_ << "kvrecord: the clock went back, to " << taken
             << "; readings keep their order and the step is noted in the history\n"
             << std::flush;
    // Following stepped each cycle means a later step back is logged again after a normal cycle.
    clock_stepped_ = stepped;
    const FoldOutcome folded = store_.fold(settings_.retention, settings_.fold_groups);
    // A folding failure is handled, but the cycle still returns true because the readings were
    // stored.
    if (folded.result != SQLITE_OK)
        store_failed(folded.result);
    return true;
}

void Recorder::run(const volatile std::sig_atomic_t& stop)
{
    // The first cycle is due at once.
    RecordClock::TimePoint due = clock_.now();
    while (stop == 0) {
        const RecordClock::TimePoint now = clock_.now();
        if (now < due) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
            // Sleeps 1 ms past due so it does not wake just short of it. The cap of RECORD_SLICE
            // bounds how late stop is seen.
            clock_.nap(std::min(left + std::chrono::milliseconds(1), RECORD_SLICE));
            continue;
        }
        cycle();
        // due moves by whole cycles from the previous due, not from now, so a cycle's own length
        // causes no drift: 0, 60 s, 120 s.
        due += settings_.cycle;
        // After a long stall (a suspended machine) the next cycle is at
        // once, not a burst of the missed ones.
        if (due + settings_.cycle <= clock_.now())
            due = clock_.now();
    }
    store_.close();
}

}  // namespace kelvara
