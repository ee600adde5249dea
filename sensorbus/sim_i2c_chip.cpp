/*
 * Models one chip of the family as a register machine driven by command, write and read, with time
 * handled lazily. Each entry point first calls catch_up, which ends any conversion or EEPROM write
 * whose time has passed on the bus clock before the request is served. A start command begins a
 * conversion whose length follows the resolution. Its end rounds the measured word to that
 * resolution, sets the thermostat flags and TOUT, and in continuous mode starts the next one at
 * once. Writes to configuration, TH or TL count as EEPROM writes and hold NVB for the write time.
 */
#include "sensorbus/sim_i2c_chip.h"

#include <cerrno>

namespace kelvara {

namespace {

// The writable bits of the configuration register: 1SHOT and POL, and R1:R0
// for the DS1631 and DS1721; THF and TLF are cleared by writing 0.
constexpr std::uint8_t writable_config(ChipKind kind)
{
    return kind == ChipKind::ds1621 ? 0x03 : 0x0F;
}

}  // namespace

SimI2CChip::SimI2CChip(const SimI2CChipSetup& setup) : setup_(setup)
{
    // Takes the EEPROM's one-shot bit, plus the resolution bits on the chips that have them; the
    // DS1621 always runs at MIN_RESOLUTION.
    config_ = static_cast<std::uint8_t>(setup.one_shot ? ds1621::CONFIG_1SHOT : 0);
    if (setup.kind != ChipKind::ds1621)
        config_ = static_cast<std::uint8_t>(config_ | ds1621::resolution_config(setup.resolution));
}

int SimI2CChip::resolution() const
{
    return setup_.kind == ChipKind::ds1621 ? ds1621::MIN_RESOLUTION : ds1621::resolution_of(config_);
}

long long SimI2CChip::conversion_us() const
{
    const long long at_12_bits = static_cast<long long>(setup_.convert_ms) * 1000;
    if (setup_.kind == ChipKind::ds1621)
        return at_12_bits;
    // Halved for each bit below 12: 750 ms at 12 bits gives 750000 >> 3 = 93750 us at 9 bits. The
    // DS1621 always takes the full time.
    return at_12_bits >> (ds1621::MAX_RESOLUTION - resolution());
}

void SimI2CChip::catch_up()
{
    // NVB stays set for EEPROM_WRITE_MS after the last configuration, TH or TL write.
    if (eeprom_busy_ && bus_ms_since(eeprom_start_) >= ds1621::EEPROM_WRITE_MS)
        eeprom_busy_ = false;
    if (!converting_ || bus_us_since(convert_start_) < conversion_us())
        return;
    const int bits = resolution();
    // Keeps the top bits of the word: at 9 bits the mask is 0xFF80, so 0x1590 (21.5625) becomes
    // 0x1580 (21.5).
    const auto mask = static_cast<std::uint16_t>(0xFFFF << (16 - bits));
    temperature_ = static_cast<std::int16_t>(static_cast<std::uint16_t>(setup_.word) & mask);
    done_ = true;
    if (temperature_ >= th_) {
        config_ = static_cast<std::uint8_t>(config_ | ds1621::CONFIG_THF);
        tout_active_ = true;
    }
    // Checked after TH, so when TL is at or above TH a reading meeting both leaves TOUT inactive.
    if (temperature_ <= tl_) {
        config_ = static_cast<std::uint8_t>(config_ | ds1621::CONFIG_TLF);
        tout_active_ = false;
    }
    ++conversions_;
    // One-shot mode stops after this result; continuous mode starts the next conversion now.
    converting_ = continuous_;
    if (continuous_)
        convert_start_ = bus_now();
}

int SimI2CChip::command(std::uint8_t command)
{
    catch_up();
    if (setup_.presence == SimI2CPresence::nak)
        return EREMOTEIO;
    if (command == ds1621::start_convert_command(setup_.kind)) {
        // A start while converting keeps the running conversion's start time, but the mode is
        // still taken from the current 1SHOT bit.
        if (!converting_) {
            converting_ = true;
            done_ = false;
            convert_start_ = bus_now();
        }
        continuous_ = (config_ & ds1621::CONFIG_1SHOT) == 0;
        catch_up();  // a chip that converts at once
    }
    else if (command == ds1621::STOP_CONVERT) {
        continuous_ = false;
    }
    else {
        // Any other byte only names the register the next read returns.
        pointer_ = command;
    }
    return 0;
}

int SimI2CChip::write(std::uint8_t command, const std::uint8_t* data, std::size_t length)
{
    catch_up();
    if (setup_.presence == SimI2CPresence::nak)
        return EREMOTEIO;
    pointer_ = command;
    if (command == ds1621::ACCESS_CONFIG && length >= 1) {
        const std::uint8_t writable = writable_config(setup_.kind);
        // Writable bits take the new value; the others, such as THF and TLF, stay set only where
        // the written byte also has them, so writing 0 clears a flag and writing 1 cannot set one.
        config_ = static_cast<std::uint8_t>((config_ & ~writable & data[0]) | (data[0] & writable));
        ++config_writes_;
    }
    else if ((command == ds1621::ACCESS_TH || command == ds1621::ACCESS_TL) && length >= 2) {
        // The chip keeps the bits of its resolution only.
        const auto mask = static_cast<std::uint16_t>(0xFFFF << (16 - resolution()));
        const auto word =
            static_cast<std::int16_t>(static_cast<std::uint16_t>(ds1621::word_from_bytes(data[0], data[1])) & mask);
        (command == ds1621::ACCESS_TH ? th_ : tl_) = word;
        ++(command == ds1621::ACCESS_TH ? th_writes_ : tl_writes_);
    }
    else {
        // Other commands, or too few bytes, only move the pointer and count no EEPROM write.
        return 0;
    }
    ++eeprom_writes_;
    eeprom_busy_ = true;
    eeprom_start_ = bus_now();
    return 0;
}

int SimI2CChip::read(std::uint8_t* data, std::size_t length)
{
    catch_up();
    // Unknown registers read as 0xFF, and so does every byte past the second.
    std::uint8_t bytes[2] = {0xFF, 0xFF};
    switch (pointer_) {
    case ds1621::ACCESS_CONFIG:
        // DONE and NVB are not stored in config_ but added on every read.
        bytes[0] = static_cast<std::uint8_t>(config_ | (done_ ? ds1621::CONFIG_DONE : 0) |
                                             (eeprom_busy_ ? ds1621::CONFIG_NVB : 0));
        break;
    case ds1621::READ_TEMPERATURE:
    case ds1621::ACCESS_TH:
    case ds1621::ACCESS_TL: {
        th_reads_ += pointer_ == ds1621::ACCESS_TH ? 1 : 0;
        const std::int16_t word = pointer_ == ds1621::ACCESS_TH   ? th_
                                  : pointer_ == ds1621::ACCESS_TL ? tl_
                                                                  : temperature_;
        bytes[0] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(word) >> 8);
        bytes[1] = static_cast<std::uint8_t>(word & 0xFF);
        break;
    }
    default:
        break;
    }
    for (std::size_t i = 0; i < length; ++i)
        data[i] = i < 2 ? bytes[i] : 0xFF;
    return 0;
}

SimI2CChipState SimI2CChip::state()
{
    catch_up();
    SimI2CChipState state;
    state.config = static_cast<std::uint8_t>(config_ | (done_ ? ds1621::CONFIG_DONE : 0));
    state.eeprom_writes = eeprom_writes_;
    state.conversions = conversions_;
    state.th = th_;
    state.tl = tl_;
    state.config_writes = config_writes_;
    state.th_writes = th_writes_;
    state.tl_writes = tl_writes_;
    state.th_reads = th_reads_;
    // TOUT is high when its active state matches POL: active with POL set, or inactive with POL
    // clear.
    state.tout_high = tout_active_ == ((config_ & ds1621::CONFIG_POL) != 0);
    return state;
}

}  // namespace kelvara
