#pragma once
// A line driver in front of another one: every call is passed on, after the
// driver has been told of it, and a CTS read can be altered on its way
// back. Tests, benchmarks and fuzzers use it to record, count, slow down or
// disturb the lines of a simulated port. Its devices are named by a prefix
// followed by the inner driver's device name, e.g. "rec:sim:21.5", and reach
// it as a LineDevice that names it as their driver.

#include <cstddef>

#include "sensorbus/line_access.h"

namespace kelvara {

enum class LineCall {
    open,
    close,
    dtr,
    rts,
    brk,
    cts,
};

class ForwardingLineDriver : public LineDriver {
public:
    // Its devices' names begin with prefix, which open takes off before
    // passing the name on.
    ForwardingLineDriver(const char* prefix, LineDriver& inner);

    ForwardingLineDriver(const ForwardingLineDriver&) = delete;
    ForwardingLineDriver& operator=(const ForwardingLineDriver&) = delete;

    int open(const char* device) final;
    void close(int id) final;
    bool set_dtr(int id, bool on) final;
    bool set_rts(int id, bool on) final;
    bool set_break(int id, bool on) final;
    CtsLevel read_cts(int id) final;

protected:
    // Told of every call before it is passed on; on is the level asked for
    // by dtr, rts and brk.
    virtual void observe(LineCall call, bool on);
    // What a CTS read returns, given what the inner driver answered.
    virtual CtsLevel filter_cts(CtsLevel level);

private:
    std::size_t prefix_length_;
    LineDriver& inner_;
};

}  // namespace kelvara
