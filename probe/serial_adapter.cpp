#include "probe/serial_adapter.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "sensorbus/sensor_sweep.h"
#include "sensorbus/sim_lines.h"

namespace kelvara {

namespace {

namespace fs = std::filesystem;

// Line calls that change nothing, to time one: a release of SDA and a read of CTS each.
constexpr int TIMED_PAIRS = 64;
// Each edge of SDA is watched this often; a driver answering from an old
// status shows its lag on some of them only.
constexpr int LAG_TRIALS = 3;
// A CTS that has not followed after this long does not follow at all.
constexpr std::int64_t LAG_LIMIT_US = 200000;
// Released this long before the watch, so that a lagging CTS has shown every
// earlier change of SDA and none of them can pass for the one watched.
constexpr int SETTLE_MS = 50;
// Bounds the watch on a clock that does not move.
constexpr long LAG_READ_LIMIT = 100000;

// The first line of a small sysfs file, without its line end.
std::string first_line(const fs::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line.size() > 32 ? std::string() : line;
}

std::string usb_speed_name(const std::string& mbps)
{
    if (mbps == "1.5")
        return "low speed";
    if (mbps == "12")
        return "full speed";
    if (mbps == "480")
        return "high speed";
    return "super speed";
}

// Nanoseconds as milliseconds, or milliseconds as seconds.
std::string millionths_text(std::int64_t value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(value) / 1e6);
    return text;
}

std::string ms_text_of_ns(std::int64_t ns, int decimals)
{
    return millionths_text(ns, decimals);
}
std::string seconds_text_of_ms(std::int64_t ms, int decimals)
{
    return millionths_text(ms * 1000, decimals);
}

// Watches CTS after DTR drives SDA to level. Returns the microseconds from
// the change to the read that showed it (0: the first read did), or -1.
std::int64_t watch_edge(I2CBus& bus, int level, MicrosecondClock clock, std::int64_t call_ns, bool& refused)
{
    const int first = bus.drive_and_sense_sda(level);
    const std::int64_t first_read = clock();
    if (first < 0) {
        refused = true;
        return -1;
    }
    if (first == level)
        return 0;
    for (long reads = 0; reads < LAG_READ_LIMIT; ++reads) {
        const int sda = bus.sense_sda();
        const std::int64_t now = clock();
        if (sda < 0) {
            refused = true;
            return -1;
        }
        // The change came about one call before the first read ended.
        if (sda == level)
            return now - first_read + call_ns / 1000;
        if (now - first_read > LAG_LIMIT_US)
            break;
    }
    return -1;
}

}  // namespace

AdapterDriver find_adapter_driver(const std::string& device, const fs::path& root)
{
    AdapterDriver found;
    std::error_code error;
    const fs::path named = root / fs::path(device).relative_path();
    const fs::path resolved = fs::canonical(named, error);
    const std::string tty = (error ? fs::path(device) : resolved).filename().string();
    const fs::path class_entry = root / "sys/class/tty" / tty;
    if (tty.empty() || !fs::exists(class_entry, error))
        return found;
    found.tty = tty;
    const fs::path device_dir = fs::canonical(class_entry / "device", error);
    if (error)
        return found;
    found.hardware = true;
    const fs::path driver_link = fs::read_symlink(device_dir / "driver", error);
    if (!error)
        found.driver = driver_link.filename().string();
    // The USB device is the first directory above with a speed and a vendor id.
    const fs::path devices = fs::canonical(root / "sys/devices", error);
    if (error)
        return found;
    for (fs::path dir = device_dir.parent_path();
         dir != devices && dir.has_relative_path() && dir.string().size() > devices.string().size();
         dir = dir.parent_path()) {
        if (fs::exists(dir / "idVendor", error) && fs::exists(dir / "speed", error)) {
            found.usb_speed = first_line(dir / "speed");
            break;
        }
    }
    return found;
}

std::int64_t steady_clock_us()
{
    const auto since_epoch = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
}

AdapterTiming time_adapter(I2CBus& bus, MicrosecondClock clock)
{
    AdapterTiming timing;
    time_line_calls(bus, clock, timing);
    watch_cts(bus, clock, timing);
    return timing;
}

void time_line_calls(I2CBus& bus, MicrosecondClock clock, AdapterTiming& timing)
{
    timing.cts = CtsFollows::refused;
    const std::int64_t started = clock();
    for (int i = 0; i < TIMED_PAIRS; ++i) {
        if (bus.drive_and_sense_sda(1) < 0)
            return;
    }
    timing.call_ns = (clock() - started) * 1000 / (2 * TIMED_PAIRS);
    timing.cts = CtsFollows::at_once;
}

void watch_cts(I2CBus& bus, MicrosecondClock clock, AdapterTiming& timing)
{
    if (timing.cts == CtsFollows::refused)
        return;
    const int released = bus.sense_sda();
    if (released < 0) {
        timing.cts = CtsFollows::refused;
        return;
    }
    if (released == 0) {
        timing.cts = CtsFollows::held_low;
        return;
    }
    timing.cts = CtsFollows::at_once;
    bus.wait_ms(SETTLE_MS);
    for (int trial = 0; trial < LAG_TRIALS; ++trial) {
        for (int level : {0, 1}) {
            bool refused = false;
            const std::int64_t lag = watch_edge(bus, level, clock, timing.call_ns, refused);
            if (refused || lag < 0) {
                bus.drive_and_sense_sda(1);
                timing.cts = refused ? CtsFollows::refused : CtsFollows::not_following;
                return;
            }
            if (lag > 0) {
                timing.cts = CtsFollows::after_lag;
                timing.lag_us = lag > timing.lag_us ? lag : timing.lag_us;
            }
        }
    }
}

std::int64_t predicted_sweep_ms(std::int64_t call_ns)
{
    return SWEEP_FLOOR_MS + (SWEEP_LINE_CALLS * call_ns + 500000) / 1000000;
}

AdapterFit adapter_fit(const AdapterTiming& timing)
{
    switch (timing.cts) {
    case CtsFollows::at_once:
        return default_wait_covers(predicted_sweep_ms(timing.call_ns)) ? AdapterFit::fits : AdapterFit::too_slow;
    case CtsFollows::after_lag:
        return AdapterFit::cannot_bitbang;
    case CtsFollows::not_following:
    case CtsFollows::held_low:
    case CtsFollows::refused:
        break;
    }
    return AdapterFit::unknown;
}

namespace {

// The heading's word for what the adapter allows.
const char* fit_heading(AdapterFit fit)
{
    if (fit == AdapterFit::too_slow)
        return "slow";
    if (fit == AdapterFit::cannot_bitbang)
        return "FAILED";
    if (fit == AdapterFit::unknown)
        return "not measured";
    return "ok";
}

// Which driver serves the device, and how it is attached.
void report_driver(const std::string& device, const AdapterDriver& driver, std::ostream& out)
{
    if (device.rfind(SIM_DEVICE_PREFIX, 0) == 0)
        out << "   a simulated port\n";
    else if (driver.tty.empty())
        out << "   driver unknown: sysfs has no tty of that name\n";
    else if (!driver.hardware)
        out << "   " << driver.tty << " is no hardware port\n";
    else if (!driver.usb_speed.empty())
        out << "   driver " << (driver.driver.empty() ? "unknown" : driver.driver) << ", on USB at " << driver.usb_speed
            << " Mbit/s (" << usb_speed_name(driver.usb_speed) << ")\n";
    else
        out << "   driver " << (driver.driver.empty() ? "unknown" : driver.driver) << ", not on USB\n";
}

// How the line calls answered; false when they leave no sweep time to
// predict.
bool report_line_calls(const AdapterTiming& timing, std::ostream& out)
{
    if (timing.cts == CtsFollows::refused) {
        out << "   the port refuses the modem-line calls\n";
        return false;
    }
    out << "   a line call takes " << (timing.call_ns < 1000 ? "under 0.001" : ms_text_of_ns(timing.call_ns, 3))
        << " ms\n";
    switch (timing.cts) {
    case CtsFollows::at_once:
        out << "   CTS follows DTR at once\n";
        return true;
    case CtsFollows::after_lag:
        out << "   CTS follows DTR only after " << ms_text_of_ns(timing.lag_us * 1000, 1)
            << " ms: the driver answers from a modem status it received earlier\n";
        out << "   This adapter cannot bit-bang the bus reliably: the bus reads SDA back at once after driving "
               "it. Use a serial port on the main board, or an adapter whose CTS follows at once.\n";
        return false;
    case CtsFollows::not_following:
        out << "   CTS does not follow DTR within " << LAG_LIMIT_US / 1000 << " ms: see the lines\n";
        return false;
    case CtsFollows::held_low:
        out << "   SDA reads low with the lines released: CTS not measured\n";
        return false;
    case CtsFollows::refused:
        break;
    }
    return true;
}

// How long a sweep takes with these line calls, and whether the clients'
// wait covers a request that waits for two.
void report_sweep_time(const AdapterTiming& timing, AdapterFit fit, std::ostream& out)
{
    const std::int64_t sweep_ms = predicted_sweep_ms(timing.call_ns);
    out << "   a sweep of sensors 1 to 8 takes about " << seconds_text_of_ms(sweep_ms, 2) << " s (" << SWEEP_LINE_CALLS
        << " line calls and " << SWEEP_FLOOR_MS << " ms of pauses)\n";
    if (fit == AdapterFit::fits) {
        out << "   A request to kvserver, which may wait for the sweep under way and its own, is answered within "
               "the "
            << DEFAULT_CLIENT_WAIT_S << " s kvquery, kvpage and kvmqtt wait.\n";
        return;
    }
    const std::int64_t wait_s = wait_covering_s(sweep_ms);
    out << "   A request to kvserver may wait for the sweep under way and its own, "
        << seconds_text_of_ms(longest_answer_ms(sweep_ms), 1) << " s: longer than the " << DEFAULT_CLIENT_WAIT_S
        << " s kvquery, kvpage and kvmqtt wait by default.\n";
    out << "   Raise the wait to " << wait_s << " s: kvquery -wait " << wait_s << ", and client_wait = " << wait_s
        << " in [server] of the station's kelvara.toml for kvpage and kvmqtt.\n";
}

}  // namespace

AdapterFit report_adapter(int step, const std::string& device, const AdapterDriver& driver, const AdapterTiming& timing,
                          std::ostream& out)
{
    const AdapterFit fit = adapter_fit(timing);
    out << step << ". Serial adapter: " << fit_heading(fit) << "\n";
    report_driver(device, driver, out);
    if (report_line_calls(timing, out))
        report_sweep_time(timing, fit, out);
    return fit;
}

std::string lagging_adapter_verdict(const AdapterTiming& timing)
{
    return "the serial adapter's CTS lags DTR by " + ms_text_of_ns(timing.lag_us * 1000, 1) +
           " ms: it cannot bit-bang this bus.";
}

}  // namespace kelvara
