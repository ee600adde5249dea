#pragma once
// The station read in one place: the bus a program resolved at start, swept,
// the offsets of the station's file added, the readings dated. kvserver reads
// the station through it for every request, kvpage when it reads the port
// itself. It lives between the bus and the settings file so that neither
// needs the other: the sensor bus knows no station file, and the settings
// reach the bus as values only.

#include <chrono>

#include "common/port_opening.h"
#include "common/readings.h"
#include "config/com_device.h"
#include "config/station_config.h"
#include "hwmon/hwmon_read.h"
#include "sensorbus/line_access.h"
#include "sensorbus/sensor_sweep.h"

namespace kelvara {

// How a program reads its bus, resolved once from its environment and
// settings file.
struct StationBus {
    ComDevice com;
    SweepOptions options;
    // Null: the driver the device's name picks. Tests put a recording or
    // misbehaving driver in front of a simulated port here.
    LineDriver* driver = nullptr;
    // What the adapter's chips were found set to: kept for the program, so
    // that their configuration is checked once and written at most once.
    // Mutable: reading the station changes what the program knows of its chips.
    mutable ChipMemory memory;
    // With kind = "hwmon": the adapter whose driver instances are read, and
    // the sysfs tree they are read from (tests pass a tree of their own).
    HwmonSource hwmon;

    // The device as the bus opens it; valid while this value lives.
    LineDevice line_device() const { return LineDevice{com.usable() ? com.name.c_str() : nullptr, driver}; }
};

// The sweep's options: await_value (KELVARA_AWAIT_CONVERSION's value, null
// when not set) when set, 1 turning the wait on and any other value off; else
// the file's await_conversion, else off.
SweepOptions choose_sweep_options(const char* await_value, const StationConfig& config);

// The bus of com: its device and the sweep's options from await_value and
// the file (the wait, the bus kind, each sensor's chip and resolution).
StationBus station_bus(const ComDevice& com, const char* await_value, const StationConfig& config);

// Adds each listed sensor's offset to its word where the read succeeded,
// clamped to the word's range. Allocates nothing.
void calibrate(Readings& readings, const StationConfig& config);

// The clock that dates the readings; tests pass their own.
using SystemNow = std::chrono::system_clock::time_point (*)();

// Sweeps sensors first to last on bus, adds the file's offsets (every reader
// sees the calibrated figure) and dates the readings by now when the sweep
// ends. How the port opened goes to *opening when given.
Readings read_station(const StationBus& bus, int first, int last, const StationConfig& config,
                      SystemNow now = std::chrono::system_clock::now, PortOpening* opening = nullptr);

}  // namespace kelvara
