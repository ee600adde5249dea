/*
 * Records each line call the forwarded simulated driver reports as a short token in calls, and
 * each wait as "W" plus its milliseconds, through a sleep hook that the constructor installs and
 * the destructor puts back. The hook reaches the recorder only through the file's active pointer,
 * so waits are recorded for the recorder last constructed. CTS reads can be rewritten by a
 * function a test supplies, with reads numbered from its override_cts call.
 */
#include "tests/sensorbus/recording_lines.h"

#include <algorithm>

#include "sensorbus/sim_lines.h"

namespace kelvara::test {

namespace {

// Set by the constructor and cleared by the destructor; while it is null, record_sleep drops the
// waits it is given.
RecordingLines* active = nullptr;

void record_sleep(int milliseconds)
{
    if (active != nullptr)
        active->calls.push_back("W" + std::to_string(milliseconds));
}

}  // namespace

RecordingLines::RecordingLines() : ForwardingLineDriver("rec:", sim_line_driver())
{
    active = this;
    previous_sleep_ = set_sleep_hook(record_sleep);
}

RecordingLines::~RecordingLines()
{
    set_sleep_hook(previous_sleep_);
    active = nullptr;
}

void RecordingLines::observe(LineCall call, bool on)
{
    switch (call) {
    case LineCall::open:
        calls.push_back("open");
        break;
    case LineCall::close:
        calls.push_back("close");
        break;
    case LineCall::dtr:
        calls.push_back(on ? "D1" : "D0");
        break;
    case LineCall::rts:
        calls.push_back(on ? "R1" : "R0");
        break;
    case LineCall::brk:
        calls.push_back(on ? "B1" : "B0");
        break;
    case LineCall::cts:
        calls.push_back("C");
        break;
    }
}

CtsLevel RecordingLines::filter_cts(CtsLevel level)
{
    // Every read is counted, even when there is no override, so override_cts resets the count to 0
    // and numbering starts over from its call.
    int n = cts_reads_++;
    if (!cts_override_)
        return level;
    // Turns the level into the status codes read_cts gives, so the override decides on the same
    // values a test sees from the port.
    int status = level == CtsLevel::on ? SERIAL_CTS_ON : level == CtsLevel::off ? 0 : SERIAL_ERR_PORT;
    int decided = cts_override_(n, status);
    // A negative decision becomes a failed read, and any other nonzero one becomes CTS on.
    return decided < 0 ? CtsLevel::failed : decided != 0 ? CtsLevel::on : CtsLevel::off;
}

void RecordingLines::override_cts(std::function<int(int, int)> decide)
{
    cts_override_ = std::move(decide);
    cts_reads_ = 0;
}

std::string RecordingLines::joined(std::size_t from) const
{
    std::string text;
    for (std::size_t i = from; i < calls.size(); ++i) {
        if (!text.empty())
            text += ' ';
        text += calls[i];
    }
    return text;
}

int RecordingLines::count(const std::string& name) const
{
    return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

}  // namespace kelvara::test
