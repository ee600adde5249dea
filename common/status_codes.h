#pragma once
// The status codes a reading can carry, as the README's table lists them: 0,
// the codes of the bus, and the code kvpage and kvmqtt give a sensor when
// kvserver did not answer. The bus reports them; every output names them.

namespace kelvara {

inline constexpr int STATUS_OK = 0;

inline constexpr int I2C_ERR_BUS_BUSY = -11;
inline constexpr int I2C_ERR_NO_ACK = -12;
inline constexpr int I2C_ERR_ADDRESS_NAK = -13;
inline constexpr int I2C_ERR_SDA_MISMATCH = -14;
inline constexpr int I2C_ERR_SCL_TIMEOUT = -15;  // a code of the table; unsensed SCL never gives it
// An I2C adapter's: a transfer or a conversion that did not end in time, or
// an adapter that went away (a USB adapter unplugged).
inline constexpr int I2C_ERR_TIMEOUT = -17;
// An I2C adapter's: a kernel driver owns the chip's address.
inline constexpr int I2C_ERR_DRIVER_OWNS = -18;
inline constexpr int I2C_ERR_STOP = -20;

// Every requested sensor gets this when kvserver gave no answer in time, a
// wrong one, or THERM_SERVER could not be used.
inline constexpr int STATUS_NO_ANSWER = -30;

}  // namespace kelvara
