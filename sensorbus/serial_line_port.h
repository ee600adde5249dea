#pragma once
// A PC serial port used only for its modem-control lines: DTR and RTS as
// outputs, CTS as input, and the break state of the transmit line. No
// character is ever sent or received and the data format is never changed.

#include "sensorbus/line_access.h"

namespace kelvara {

inline constexpr int SERIAL_ERR_PORT = -16;
// What read_cts gives while CTS is on.
inline constexpr int SERIAL_CTS_ON = 16;

class SerialLinePort {
public:
    // A closed port.
    SerialLinePort() = default;
    // Opens device right away.
    explicit SerialLinePort(const LineDevice& device);
    ~SerialLinePort();

    SerialLinePort(const SerialLinePort&) = delete;
    SerialLinePort& operator=(const SerialLinePort&) = delete;

    // Returns 0, or SERIAL_ERR_PORT for a name that cannot be used or a
    // device that is missing, held by another process or refused.
    int open(const LineDevice& device);
    void close();

    // Each returns 0, or SERIAL_ERR_PORT on a closed port or a failed call.
    int set_dtr(int level);
    int set_rts(int level);
    int set_dtr_rts(int level);  // RTS first, then DTR; failures not reported
    int set_break(int on);
    // SERIAL_CTS_ON or 0; SERIAL_ERR_PORT on a closed port or a failed status read.
    int read_cts();

    bool is_open() const { return handle.valid(); }
    // The errno behind the last failed open (0 when the name could not be used).
    int last_open_errno() const { return open_errno; }

private:
    LineHandle handle = INVALID_LINE_HANDLE;
    int open_errno = 0;
};

}  // namespace kelvara
