#pragma once
// One simulated chip of the DS1621 family behind a simulated I2C adapter, at
// the level of whole transactions. It keeps its power and its EEPROM for as
// long as the process runs. Conversions take their time on the bus clock
// (bus_clock.h); until the first one ends, the temperature register holds
// its power-up 0 and DONE is clear.

#include <cstddef>
#include <cstdint>

#include "sensorbus/bus_clock.h"
#include "sensorbus/sim_i2c.h"

namespace kelvara {

class SimI2CChip {
public:
    SimI2CChip() = default;
    explicit SimI2CChip(const SimI2CChipSetup& setup);

    SimI2CPresence presence() const { return setup_.presence; }

    // Each returns 0 or the errno the adapter would give. The command byte
    // alone: a conversion's start or stop, else the register to read next.
    int command(std::uint8_t command);
    int write(std::uint8_t command, const std::uint8_t* data, std::size_t length);
    // length bytes of the register the last command named.
    int read(std::uint8_t* data, std::size_t length);

    SimI2CChipState state();
    // What it measures from now on (the next conversion's result).
    void measure(std::int16_t word) { setup_.word = word; }

private:
    void catch_up();
    long long conversion_us() const;
    int resolution() const;

    SimI2CChipSetup setup_{};
    std::uint8_t pointer_ = ds1621::READ_TEMPERATURE;
    std::uint8_t config_ = 0;  // DONE kept apart, in done_
    std::int16_t temperature_ = 0;
    std::int16_t th_ = 0x0F00;
    std::int16_t tl_ = 0x0A00;
    bool done_ = false;
    bool converting_ = false;
    bool continuous_ = false;
    BusInstant convert_start_{};
    BusInstant eeprom_start_{};
    bool eeprom_busy_ = false;
    long eeprom_writes_ = 0;
    long config_writes_ = 0;
    long th_writes_ = 0;
    long tl_writes_ = 0;
    long th_reads_ = 0;
    bool tout_active_ = false;
    long conversions_ = 0;
};

}  // namespace kelvara
