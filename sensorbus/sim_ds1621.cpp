/*
 * Models a DS1621 bit by bit, as a state machine driven by the simulated bus. start and stop reset
 * the transfer, scl_rise samples SDA into a shift register, and scl_fall advances the state and
 * decides whether the chip pulls SDA low. In a write, the first byte after the address is a
 * command that take_byte acts on or keeps; byte_to_send then answers reads for that command.
 * Conversions are timed on the bus clock and finished lazily by catch_up, which runs at each start
 * condition the chip takes and at each register query from tests.
 */
#include "sensorbus/sim_ds1621.h"

#include "sensorbus/ds1621_registers.h"

namespace kelvara {

namespace {

constexpr std::uint8_t CONFIG_WRITABLE = 0x03;  // POL and 1SHOT
constexpr int COUNT_PER_C = 16;

// Byte 0 is the high byte, the order in which the chip sends a two-byte register: 0x1580 gives
// 0x15, then 0x80.
std::uint8_t word_byte(std::int16_t word, int index)
{
    auto bits = static_cast<std::uint16_t>(word);
    return static_cast<std::uint8_t>(index == 0 ? bits >> 8 : bits & 0xFF);
}

// Replaces one byte of a register in the same order, so the two data bytes of a TH or TL write
// fill it high first, then low.
std::int16_t with_byte(std::int16_t word, int index, std::uint8_t value)
{
    auto bits = static_cast<std::uint16_t>(word);
    bits = index == 0 ? static_cast<std::uint16_t>((bits & 0x00FF) | (value << 8))
                      : static_cast<std::uint16_t>((bits & 0xFF00) | value);
    return static_cast<std::int16_t>(bits);
}

}  // namespace

void SimDS1621::power(bool on)
{
    on = on && present();  // an empty address never answers
    if (on == powered_)
        return;
    powered_ = on;
    // A change of power drops any transfer in progress and clears the volatile registers; TH and
    // TL keep their values.
    state_ = State::idle;
    // A hold chip pulls SDA low from power-up until power goes off, since start and stop return
    // early for it.
    pull_low_ = on && setup_.kind == SimChipKind::hold;
    temperature_ = 0;
    config_ = 0;
    command_ = 0;
    converting_ = false;
}

void SimDS1621::start()
{
    if (!powered_ || setup_.kind == SimChipKind::hold)
        return;
    catch_up();  // every transfer sees the registers as they are now
    state_ = State::address;
    shift_ = 0;
    bits_ = 0;
    pull_low_ = false;
}

void SimDS1621::stop()
{
    if (!powered_ || setup_.kind == SimChipKind::hold)
        return;
    state_ = State::idle;
    pull_low_ = false;
}

void SimDS1621::scl_rise(bool sda)
{
    if (!powered_)
        return;
    switch (state_) {
    case State::address:
    case State::receive:
        // The first bit in is the MSB; bits past the eighth are ignored until scl_fall takes the
        // byte.
        if (bits_ < 8) {
            shift_ = static_cast<std::uint8_t>((shift_ << 1) | (sda ? 1 : 0));
            ++bits_;
        }
        break;
    case State::transmit_ack:
        // SDA low on the ninth clock is an acknowledge; SDA high tells the chip to stop sending.
        master_acked_ = !sda;
        break;
    default:
        break;
    }
}

void SimDS1621::scl_fall()
{
    if (!powered_)
        return;
    switch (state_) {
    case State::idle:
        break;
    case State::address:
        if (bits_ < 8)
            break;
        // Bit 0 is the read flag and is masked off, so the chip's read address and write address
        // both match.
        if ((shift_ & 0xFE) != address_) {
            state_ = State::idle;  // not ours: wait for the next start
            break;
        }
        reading_ = (shift_ & 1) != 0;
        pull_low_ = true;  // acknowledge the address
        state_ = State::address_ack;
        break;
    case State::address_ack:
        pull_low_ = false;
        byte_index_ = 0;
        if (reading_) {
            // Loads the first byte of the register named by the last command and drives its MSB at
            // once, before the master's next rising edge.
            tx_ = byte_to_send(0);
            bits_ = 7;
            state_ = State::transmit;
            drive_bit();
        }
        else {
            shift_ = 0;
            bits_ = 0;
            state_ = State::receive;
        }
        break;
    case State::receive:
        if (bits_ < 8)
            break;
        // A nak chip goes idle without pulling SDA low, so the master sees no acknowledge and the
        // byte is never taken.
        if (setup_.kind == SimChipKind::nak) {
            state_ = State::idle;
            break;
        }
        take_byte(shift_);
        pull_low_ = true;
        state_ = State::receive_ack;
        break;
    case State::receive_ack:
        pull_low_ = false;
        shift_ = 0;
        bits_ = 0;
        state_ = State::receive;
        break;
    case State::transmit:
        // bits_ counts from 7 down to 0 over the byte's eight bits; at -1, SDA is released for the
        // master's acknowledge.
        if (--bits_ >= 0) {
            drive_bit();
        }
        else {
            pull_low_ = false;
            state_ = State::transmit_ack;
        }
        break;
    case State::transmit_ack:
        if (master_acked_) {
            // Each byte the master acknowledges moves on through the register; past its end, 0xFF
            // is sent.
            tx_ = byte_to_send(++byte_index_);
            bits_ = 7;
            state_ = State::transmit;
            drive_bit();
        }
        else {
            state_ = State::idle;  // the master is done reading
        }
        break;
    }
}

void SimDS1621::drive_bit()
{
    pull_low_ = ((tx_ >> bits_) & 1) == 0;
}

void SimDS1621::start_conversion()
{
    // With no conversion time, every Start Convert T fills the register and sets DONE at once.
    if (setup_.convert_ms == 0) {
        temperature_ = setup_.word;
        config_ |= ds1621::CONFIG_DONE;
        return;
    }
    // Once converting, the chip goes on converting: a second Start Convert T
    // does not restart the time.
    if (converting_ || (config_ & ds1621::CONFIG_DONE) != 0)
        return;
    converting_ = true;
    convert_start_ = bus_now();
}

void SimDS1621::catch_up()
{
    // Example: with convert_ms 750, the register still holds its power-up 0 at 749 ms and takes
    // setup_.word from 750 ms on.
    if (!converting_ || bus_ms_since(convert_start_) < setup_.convert_ms)
        return;
    converting_ = false;
    temperature_ = setup_.word;
    config_ |= ds1621::CONFIG_DONE;
}

// The first byte of a write is a command; the bytes after it are its data.
void SimDS1621::take_byte(std::uint8_t value)
{
    int index = byte_index_++;
    if (index == 0) {
        command_ = value;
        if (value == ds1621::START_CONVERT) {
            start_conversion();
        }
        else if (value == ds1621::STOP_CONVERT) {
            // Stop Convert T also clears DONE, so the next Start Convert T starts timing again.
            converting_ = false;
            config_ &= static_cast<std::uint8_t>(~ds1621::CONFIG_DONE);
        }
        return;
    }
    int data = index - 1;
    switch (command_) {
    case ds1621::ACCESS_CONFIG:
        // Only the first data byte counts, and only the POL and 1SHOT bits of it; the other bits,
        // DONE among them, keep the chip's own value.
        if (data == 0)
            config_ = static_cast<std::uint8_t>((config_ & ~CONFIG_WRITABLE) | (value & CONFIG_WRITABLE));
        break;
    case ds1621::ACCESS_TH:
        if (data < 2)
            th_ = with_byte(th_, data, value);
        break;
    case ds1621::ACCESS_TL:
        if (data < 2)
            tl_ = with_byte(tl_, data, value);
        break;
    default:
        break;
    }
}

std::uint8_t SimDS1621::byte_to_send(int index) const
{
    // A chip that is not normal answers every byte read with 0xFF.
    if (setup_.kind != SimChipKind::normal)
        return 0xFF;
    switch (command_) {
    case ds1621::READ_TEMPERATURE:
        return index < 2 ? word_byte(temperature_, index) : 0xFF;
    case ds1621::ACCESS_TH:
        return index < 2 ? word_byte(th_, index) : 0xFF;
    case ds1621::ACCESS_TL:
        return index < 2 ? word_byte(tl_, index) : 0xFF;
    case ds1621::ACCESS_CONFIG:
        return index == 0 ? config_ : 0xFF;
    case ds1621::READ_COUNTER: {
        // Count remain such that T = whole - 0.25 + (slope - remain) / slope gives the reading.
        int half_degree = (temperature_ & 0x80) != 0 ? COUNT_PER_C / 2 : 0;
        // Example: a word whose low byte has 0x80 set gives 16 - 8 - 4 = 4, and 21 - 0.25 + 12/16
        // = 21.5. Without that bit it gives 12, and 21 - 0.25 + 4/16 = 21.
        return index == 0 ? static_cast<std::uint8_t>(COUNT_PER_C - half_degree - COUNT_PER_C / 4) : 0xFF;
    }
    case ds1621::READ_SLOPE:
        return index == 0 ? static_cast<std::uint8_t>(COUNT_PER_C) : 0xFF;
    default:
        return 0xFF;
    }
}

}  // namespace kelvara
