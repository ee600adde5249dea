#pragma once
// The serial adapter behind a port, as kvprobe examines it: the kernel driver
// and USB speed that sysfs gives for the device, what a modem-line call costs,
// whether CTS shows SDA at once, and from these what a sweep will take and
// whether the programs' waits cover it.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>

#include "net/client_wait.h"
#include "sensorbus/bus_timing.h"
#include "sensorbus/i2c_bus.h"

namespace kelvara {

// What sysfs says of a device. A simulated port has no entry.
struct AdapterDriver {
    std::string tty;        // the kernel's name of the tty; empty when sysfs has none
    bool hardware = false;  // sysfs links the tty to a device
    std::string driver;     // the device's driver; empty when none is bound
    std::string usb_speed;  // Mbit/s as sysfs writes it ("12", "480"); empty when not on USB
};

// Looks the device up under root (normally "/"): its name with symbolic
// links followed, then sys/class/tty/NAME/device, its driver, and the speed
// of the USB device above it.
AdapterDriver find_adapter_driver(const std::string& device, const std::filesystem::path& root);

// A clock in microseconds; the probe's measurements read nothing else.
using MicrosecondClock = std::int64_t (*)();
std::int64_t steady_clock_us();

enum class CtsFollows {
    at_once,
    after_lag,      // shows a change of SDA only some reads later
    not_following,  // shows no change within the limit: the wiring, not the adapter
    held_low,       // SDA reads low with the lines released: nothing to measure
    refused,        // the port refused a line call
};

struct AdapterTiming {
    std::int64_t call_ns = 0;  // mean time of a line call
    CtsFollows cts = CtsFollows::refused;
    std::int64_t lag_us = 0;  // the longest lag seen, when after_lag
};

// Measures on a powered bus with its lines released and no transfer under
// way, so that no chip drives SDA: line calls that change nothing, then DTR
// pulling SDA low and releasing it to the pull-up while CTS is read.
AdapterTiming time_adapter(I2CBus& bus, MicrosecondClock clock);
// Its two halves: line calls that change nothing, timed into call_ns; then
// the watch of CTS, which drives SDA and so may leave a faulty bus changed.
void time_line_calls(I2CBus& bus, MicrosecondClock clock, AdapterTiming& timing);
void watch_cts(I2CBus& bus, MicrosecondClock clock, AdapterTiming& timing);

// What a sweep of sensors 1 to 8 takes at that cost per line call.
std::int64_t predicted_sweep_ms(std::int64_t call_ns);

// What the examination concludes.
enum class AdapterFit {
    fits,            // a request is answered within the default wait
    too_slow,        // the waits must be raised
    cannot_bitbang,  // CTS lags: transfers fail
    unknown,         // the lines do not work: the next step says why
};

AdapterFit adapter_fit(const AdapterTiming& timing);

// The step's lines, its heading included, numbered step. Returns the fit.
AdapterFit report_adapter(int step, const std::string& device, const AdapterDriver& driver, const AdapterTiming& timing,
                          std::ostream& out);

// The verdict when the adapter cannot bit-bang the bus.
std::string lagging_adapter_verdict(const AdapterTiming& timing);

}  // namespace kelvara
