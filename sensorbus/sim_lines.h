#pragma once
// Simulated serial ports with DS1621 chips behind their control lines, named
// "sim:E1,E2,...,E8": entry i is the chip at sensor i, a temperature in degrees
// C (with "@MS", a chip whose conversion takes MS milliseconds), "-" or empty
// for none, "nak" or "hold"; missing trailing entries mean no chip. SCL is
// RTS, SDA the wired AND of DTR and every chip, CTS reads SDA, and the chips
// are powered only while the break is on. A port is exclusive across
// processes through a lock file in $TMPDIR named after the user and the
// device; a symbolic link or another user's file in its place makes the port
// fail to open as if it were held.
//
// Options after the entries model a USB serial adapter, each "/NAME=MS" in
// milliseconds with up to three decimals: "/call=MS" makes every line call
// (DTR, RTS, break, CTS) take that long, up to 100 ms; "/cts-lag=MS" makes CTS
// report SDA as it was that long before the read, up to 1000 ms, as a driver
// answering from the modem status it last received.

#include <cstddef>

#include "common/sensor_count.h"
#include "sensorbus/line_access.h"
#include "sensorbus/sim_ds1621.h"

namespace kelvara {

inline constexpr const char* SIM_DEVICE_PREFIX = "sim:";

// The longest conversion time a simulated chip may have ("@MS").
inline constexpr int SIM_MAX_CONVERT_MS = 10000;
inline constexpr long long SIM_MAX_CALL_US = 100000;
inline constexpr long long SIM_MAX_CTS_LAG_US = 1000000;

// How a simulated port's adapter answers its line calls; zero is at once.
struct SimAdapterSetup {
    long long call_us = 0;
    long long cts_lag_us = 0;
};

LineDriver& sim_line_driver();

// Milliseconds with up to three decimals ("0.125", "2") as microseconds, at
// most limit_us. False when malformed.
bool parse_sim_ms_as_us(const char* text, std::size_t length, long long limit_us, long long& value_us);

// Locks a simulated device across processes; the lock's descriptor, or -errno.
int lock_sim_device(const char* device);

// Reads a "sim:" device name into one setup per sensor and the adapter's.
// False when malformed.
bool parse_sim_device(const char* device, SimChipSetup (&chips)[SENSOR_COUNT], SimAdapterSetup& adapter);
bool parse_sim_device(const char* device, SimChipSetup (&chips)[SENSOR_COUNT]);

}  // namespace kelvara
