#pragma once
// A simulated I2C adapter in the process, at the level of i2c-dev's
// requests, named "i2c-sim:E1,...,E8/OPTIONS". The chips keep their power
// and their EEPROM (configuration, TH, TL) for as long as the process runs,
// as on a real adapter: every open of the same name finds them as the last
// one left them. Entries as for "sim:" ("21.5", "21.5@750", "-", "nak",
// "hold"), and
//   CHIP[.BITS][.oneshot]=TEMP[@MS]  ds1621, ds1631 or ds1721 at TEMP (the
//        DS1621 in half degrees, the others in 1/16), its EEPROM holding BITS
//        of resolution (9 to 12, by default 9 for a DS1621, 12 for the
//        others) and one-shot mode when ".oneshot" is given; @MS the
//        conversion time at 12 bits (halved for each bit less), at once by
//        default
//   busy     an address a kernel driver owns (I2C_SLAVE answers EBUSY)
//   timeout  a chip whose every transfer times out (ETIMEDOUT)
// Options: "/transfer=MS" each transfer takes that long (up to 100 ms, three
// decimals); "/smbus=block" or "/smbus=word" an adapter without plain I2C,
// reading two bytes by an I2C block read or by a word read; "/gone=1" an
// adapter unplugged (every transfer ENODEV).

#include <cstdint>

#include "common/sensor_count.h"
#include "sensorbus/ds1621_registers.h"
#include "sensorbus/i2c_adapter.h"

namespace kelvara {

inline constexpr const char* SIM_I2C_PREFIX = "i2c-sim:";

bool is_sim_i2c_device(const char* device);

enum class SimI2CPresence : std::uint8_t { absent, normal, nak, hold, busy, timeout };

struct SimI2CChipSetup {
    SimI2CPresence presence = SimI2CPresence::absent;
    ChipKind kind = ChipKind::ds1621;
    std::int16_t word = 0;  // what it measures, 1/256 degree C
    int resolution = 9;     // what its EEPROM holds at start
    bool one_shot = false;  // what its EEPROM holds at start
    int convert_ms = 0;     // at 12 bits; 0: at once
};

enum class SimSmbus : std::uint8_t { none, block, word };

struct SimI2CAdapterSetup {
    long long transfer_us = 0;
    SimSmbus smbus = SimSmbus::none;
    bool gone = false;
};

// Reads an "i2c-sim:" name. False when malformed.
bool parse_sim_i2c_device(const char* device, SimI2CChipSetup (&chips)[SENSOR_COUNT], SimI2CAdapterSetup& adapter);

// What a simulated chip holds now and how often its EEPROM was written, for
// tests and the bench; false when no adapter of that name was opened.
// The thermostat as the chip runs it: THF and TLF latched in config at the
// end of a conversion at or above TH, at or below TL; TOUT's level (POL set:
// high while active), active from a reading at TH until one at TL.
struct SimI2CChipState {
    std::uint8_t config = 0;
    long eeprom_writes = 0;
    long conversions = 0;
    std::int16_t th = 0;
    std::int16_t tl = 0;
    long config_writes = 0;
    long th_writes = 0;
    long tl_writes = 0;
    long th_reads = 0;
    bool tout_high = false;
};
bool sim_i2c_chip_state(const char* device, int sensor, SimI2CChipState& state);
// Sets what a simulated chip measures from now on; false when no adapter of that name was opened.
bool set_sim_i2c_temperature(const char* device, int sensor, std::int16_t word);

// An open simulated adapter: opened exclusively as a real one is.
class SimI2CKernel final : public I2CKernel {
public:
    SimI2CKernel() = default;
    ~SimI2CKernel();
    SimI2CKernel(const SimI2CKernel&) = delete;
    SimI2CKernel& operator=(const SimI2CKernel&) = delete;

    // 0, or an errno: ENOENT for a malformed name, EBUSY while it is held.
    int open(const char* device);
    void close();

    int functions(unsigned long& funcs) override;
    int set_slave(int address7) override;
    int transfer(i2c_msg* messages, unsigned count) override;
    int smbus(std::uint8_t read_write, std::uint8_t command, std::uint32_t size, i2c_smbus_data* data) override;

private:
    int slot_ = -1;
    int slave_ = -1;
    int lock_fd_ = -1;
};

}  // namespace kelvara
