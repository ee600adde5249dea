#pragma once
// The bench check of one COM port: which device it is, whether it opens,
// whether the bus lines follow the port, and which DS1621 chips answer. Each
// step is written as a short numbered line for a person at the bench.

#include <filesystem>
#include <ostream>
#include <string>

#include "config/com_device.h"
#include "config/station_config.h"
#include "probe/serial_adapter.h"
#include "sensorbus/line_access.h"

namespace kelvara {

inline constexpr int PROBE_OK = 0;      // the port works and at least one chip answers
inline constexpr int PROBE_FAILED = 1;  // anything else
inline constexpr int PROBE_USAGE = 2;   // a bad command line

// The device that a COM port maps to and where the name came from, as step 1
// reports it; empty for a number outside 1 to 4 or a name too long.
// config_file names the file a configured device came from.
std::string describe_com_device(const ComDevice& com, const std::string& config_file = {});

// Where the probe looks up the adapter and what it times it with.
struct ProbeSetup {
    std::filesystem::path sysfs_root = "/";
    MicrosecondClock clock = steady_clock_us;
    // The driver that opens the device; null: the one its name picks. Tests
    // put a misbehaving driver in front of a simulated port here.
    LineDriver* driver = nullptr;
};

// Runs every step on com's port, writes the report to out and returns
// PROBE_OK or PROBE_FAILED. The port is closed again before it returns. The
// scan shows the names config gives, and beside each raw reading of a listed
// sensor the calibrated one.
int run_probe(const ComDevice& com, std::ostream& out, const ProbeSetup& setup = {}, const StationConfig& config = {});

}  // namespace kelvara
