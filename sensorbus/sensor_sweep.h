#pragma once
// The sensor sweep: a conversion started at all eight addresses, then the
// temperature read from each sensor of a range. kvserver, kvpage and kvprobe
// all read the chips through it.

#include <array>
#include <cstdint>

#include "common/port_opening.h"
#include "common/readings.h"
#include "sensorbus/bus_timing.h"
#include "sensorbus/ds1621_registers.h"
#include "sensorbus/i2c_bus.h"

namespace kelvara {

inline constexpr int MIN_RESOLUTION_BITS = ds1621::MIN_RESOLUTION;

// What one sweep found: the readings (a status is 0 or the bus code of the
// failed read), and what each address made of the conversion.
struct SweepResult {
    Readings readings = Readings::of_range(1, 0);
    // The bus code of each address's Start Convert T, 0 when it took it.
    std::array<int, SENSOR_COUNT> convert_status{};
};

// Which bus a device is: found from the device itself, or forced by the
// station's file. hwmon is read by the station, never swept here.
enum class BusKind : std::uint8_t { automatic, serial, i2c, hwmon };

// The chip at one address of an adapter and the resolution wanted of it.
struct ChipSetting {
    ChipKind kind = ChipKind::ds1621;
    int resolution = MIN_RESOLUTION_BITS;
    // The chip's own thermostat, when the station's file turns it on: TH and
    // TL in the chip's own terms (its reading before any offset), and
    // whether TOUT is active high (POL).
    bool thermostat = false;
    std::int16_t th_word = 0;
    std::int16_t tl_word = 0;
    bool tout_active_high = true;
};

// Where a chip's thermostat settings stand in this program.
enum class ThermostatState : std::uint8_t {
    unchecked,  // not looked at yet (or a read failed: tried again)
    postponed,  // the chip's last reading was outside 0 to 70 degrees C
    settled,    // checked, and written where it differed: never again
    serial_bus  // on a serial port's bus, which powers its chips only for a sweep: never written
};

// The adapter's chips as the program has found them: each chip's
// configuration is checked (and written when it differs) once per program.
struct ChipMemory {
    std::array<bool, SENSOR_COUNT> settled{};
    // How long each chip's last conversion took, in microseconds; 0: not seen.
    std::array<long long, SENSOR_COUNT> observed_us{};
    long eeprom_writes = 0;
    std::array<ThermostatState, SENSOR_COUNT> thermostat{};
    // The reading that postponed a chip's thermostat settings; the bus code
    // of a failed check or write (0: none).
    std::array<std::int16_t, SENSOR_COUNT> postponed_word{};
    std::array<int, SENSOR_COUNT> thermostat_error{};
};

// Which sensors of the range a sweep reads.
enum class SweepReads {
    whole_range,    // every one, whatever its conversion said (the programs)
    converted_only  // only those that took the conversion (the bench check)
};

// The chips power up with every sweep and a conversion takes a real DS1621 up
// to a second, longer than the sweep's pauses. With await_conversion the sweep
// polls each chip's DONE bit before reading it, every SWEEP_AWAIT_POLL_MS, for
// at most SWEEP_AWAIT_LIMIT_MS from that chip's Start Convert T; a chip that
// does not answer the poll is read as usual and reports its own error. The
// programs choose it from their settings (the bus reads no environment).
struct SweepOptions {
    bool await_conversion = false;
    BusKind bus = BusKind::automatic;
    // Each sensor's chip, as the station's file names it (adapters only: on
    // the serial bus every chip converts as a DS1621 powered up).
    std::array<ChipSetting, SENSOR_COUNT> chips{};
    // What the adapter's chips were found set to, kept by the program's bus
    // object across its sweeps; null: found anew in every sweep.
    ChipMemory* memory = nullptr;
};

// The least a sweep of any range takes: the pauses of open and of the eight conversions.
inline constexpr int SWEEP_FLOOR_MS = BUS_POWER_UP_MS + BUS_RESET_SETTLE_MS + SENSOR_COUNT * CONVERT_WAIT_MS;

inline constexpr int SWEEP_AWAIT_POLL_MS = 10;
inline constexpr int SWEEP_AWAIT_LIMIT_MS = 1200;
// The variable the programs take the wait from (1 on, any other value off),
// over the settings file's await_conversion.
inline constexpr const char* AWAIT_CONVERSION_VARIABLE = "KELVARA_AWAIT_CONVERSION";

// The pauses between sensor n's Start Convert T and its read in a sweep
// without the wait: the one after its own start and after each later one.
// The reads of the sensors before it come on top.
constexpr int sweep_pauses_before_read_ms(int n)
{
    return (SENSOR_COUNT - n + 1) * CONVERT_WAIT_MS;
}

// Runs a sweep on a bus that is already open and leaves it open. The range is
// cut to 1..8 as Readings::of_range cuts it. Allocates nothing.
void sweep_open_bus(I2CTransactions& bus, int first, int last, SweepReads reads, SweepResult& result,
                    SweepOptions options = {});

// One whole sweep on device with a bus of its own: opens the bus, sweeps,
// closes the bus again. A port that cannot be opened shows in every status
// (SDA mismatch), and in *opening when given.
Readings sweep_sensors(const LineDevice& device, int first, int last, SweepOptions options = {},
                       PortOpening* opening = nullptr);

}  // namespace kelvara
