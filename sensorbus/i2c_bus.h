#pragma once
// A single-master I2C bus bit-banged on a serial port's control lines:
// SDA driven on DTR and sensed on CTS, SCL driven on RTS and never sensed.

#include <cstddef>
#include <cstdint>

#include "common/status_codes.h"
#include "sensorbus/bus_timing.h"
#include "sensorbus/i2c_transactions.h"
#include "sensorbus/serial_line_port.h"

namespace kelvara {

// Counts count down to zero; the loop paces the bit timing and must not be
// optimised away.
void spin_delay(int count);

class I2CBus final : public I2CTransactions {
public:
    I2CBus();
    ~I2CBus();

    I2CBus(const I2CBus&) = delete;
    I2CBus& operator=(const I2CBus&) = delete;

    // The transactions as bus calls: a transfer that fails before its end
    // leaves no stop but one to free the bus for the next chip.
    int send_command(int address, std::uint8_t command) override;
    int write_command(int address, std::uint8_t command, const std::uint8_t* data, std::size_t length) override;
    int command_then_read(int address, std::uint8_t command, std::uint8_t* reply, std::size_t length) override;

    // Opens the port and powers the bus (open_port, then power_up, then
    // reset); a port that fails to open leaves every later call failing.
    int open(const LineDevice& device);  // always 0
    void close();

    // The steps of open, for the bench check that tests the lines in between.
    // open_port returns 0 or SERIAL_ERR_PORT, with the errno in open_errno.
    int open_port(const LineDevice& device);
    int open_errno() const { return port.last_open_errno(); }
    bool port_open() const { return port.is_open(); }
    void power_up();    // lines released, break on, 100 ms for the chips
    void power_down();  // lines released, break off: the chips lose power
    int reset();        // always 0

    // Transfers return the number of bytes moved; failures leave a code in last_error.
    // A read of length 0 is the bus-clearing read: it stores one byte and returns 1.
    int write(int address, const std::uint8_t* buffer, std::size_t length);
    int read(int address, std::uint8_t* buffer, std::size_t length);
    int write_and_stop(int address, const std::uint8_t* buffer, std::size_t length);
    int read_and_stop(int address, std::uint8_t* buffer, std::size_t length);
    int stop();  // 0 or I2C_ERR_STOP, also kept in last_error

    void wait_ms(int milliseconds) override;

    // The line test of the bench check. sense_sda returns 1 (high), 0 (low)
    // or SERIAL_ERR_PORT; drive_and_sense_sda drives SDA to level, then senses it.
    int sense_sda();
    int drive_and_sense_sda(int level);

    int last_error = 0;
    int error_address = 0;  // address byte of the last transfer failed in its address phase
    const int bit_delay = BIT_DELAY;

private:
    int start_condition();
    int stop_condition();
    int send_bit(int level);
    int receive_bit();
    int send_byte(int value);
    int receive_byte(int ack_level);
    int check_bus_free();
    bool start_and_address(int address_byte);
    int stop_after(int transferred, std::size_t length);

    void release_lines() { port.set_dtr_rts(1); }
    void sda_high() { port.set_dtr(1); }
    void sda_low() { port.set_dtr(0); }
    void set_sda(int level) { port.set_dtr(level); }
    void scl_high() { port.set_rts(1); }
    void scl_low() { port.set_rts(0); }
    int read_sda() { return port.read_cts(); }

    SerialLinePort port;
};

}  // namespace kelvara
