/*
 * Each LineDriver call is reported to observe and then passed to the inner driver. open passes the
 * device name on with the prefix's length of characters skipped, and read_cts passes the inner
 * answer through filter_cts. The base observe does nothing and the base filter_cts returns its
 * level, so as written every call reaches the inner driver unchanged.
 */
#include "tests/support/forwarding_line_driver.h"

#include <cstring>

namespace kelvara {

ForwardingLineDriver::ForwardingLineDriver(const char* prefix, LineDriver& inner)
    : prefix_length_(std::strlen(prefix)), inner_(inner)
{
}

void ForwardingLineDriver::observe(LineCall, bool) {}

CtsLevel ForwardingLineDriver::filter_cts(CtsLevel level)
{
    return level;
}

int ForwardingLineDriver::open(const char* device)
{
    observe(LineCall::open, false);
    // Only the prefix's length is skipped, not compared: with prefix "rec:", "rec:sim:21.5"
    // reaches the inner driver as "sim:21.5".
    return inner_.open(device + prefix_length_);
}

void ForwardingLineDriver::close(int id)
{
    observe(LineCall::close, false);
    inner_.close(id);
}

bool ForwardingLineDriver::set_dtr(int id, bool on)
{
    observe(LineCall::dtr, on);
    return inner_.set_dtr(id, on);
}

bool ForwardingLineDriver::set_rts(int id, bool on)
{
    observe(LineCall::rts, on);
    return inner_.set_rts(id, on);
}

bool ForwardingLineDriver::set_break(int id, bool on)
{
    observe(LineCall::brk, on);
    return inner_.set_break(id, on);
}

CtsLevel ForwardingLineDriver::read_cts(int id)
{
    observe(LineCall::cts, false);
    return filter_cts(inner_.read_cts(id));
}

}  // namespace kelvara
