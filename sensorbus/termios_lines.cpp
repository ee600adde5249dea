#include "sensorbus/termios_lines.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace kelvara {

namespace {

// Fixed size: opening a port must not allocate.
constexpr int TERMIOS_PORT_SLOTS = 8;

// An open device and the read time-outs it had when it was opened.
struct TermiosPort {
    int fd = -1;
    cc_t min_chars = 0;
    cc_t tenths = 0;
};

TermiosPort ports[TERMIOS_PORT_SLOTS];

class TermiosLineDriver final : public LineDriver {
public:
    int open(const char* device) override
    {
        int slot = 0;
        while (slot < TERMIOS_PORT_SLOTS && ports[slot].fd >= 0)
            ++slot;
        if (slot == TERMIOS_PORT_SLOTS)
            return -EMFILE;
        // Non-blocking, so that a port without carrier cannot hang the open.
        int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return -errno;
        // Exclusive use, twice over: the lock keeps out every program that
        // takes it, root's too; TIOCEXCL (below) keeps out the non-root ones
        // that open the port without it, such as terminal programs and modem
        // managers.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            return fail(fd, errno == EWOULDBLOCK ? EBUSY : errno);
        termios state{};
        if (::tcgetattr(fd, &state) != 0)
            return fail(fd, errno);
        int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            return fail(fd, errno);
        // Last, so that no failed open leaves the port marked exclusive.
        if (::ioctl(fd, TIOCEXCL) != 0)
            return fail(fd, errno);
        // Whatever the last user left in the buffers is not ours to see.
        ::tcflush(fd, TCIOFLUSH);
        ports[slot] = TermiosPort{fd, state.c_cc[VMIN], state.c_cc[VTIME]};
        return slot;
    }

    void close(int id) override
    {
        TermiosPort& port = ports[id];
        restore_timeouts(port);
        ::tcflush(port.fd, TCIOFLUSH);
        // Another process may hold the device open too: it must not stay exclusive.
        ::ioctl(port.fd, TIOCNXCL);
        ::close(port.fd);
        port = TermiosPort{};
    }

    bool set_dtr(int id, bool on) override { return modem_bit(ports[id].fd, TIOCM_DTR, on); }
    bool set_rts(int id, bool on) override { return modem_bit(ports[id].fd, TIOCM_RTS, on); }

    bool set_break(int id, bool on) override { return ::ioctl(ports[id].fd, on ? TIOCSBRK : TIOCCBRK) == 0; }

    CtsLevel read_cts(int id) override
    {
        int bits = 0;
        if (::ioctl(ports[id].fd, TIOCMGET, &bits) != 0)
            return CtsLevel::failed;
        return (bits & TIOCM_CTS) != 0 ? CtsLevel::on : CtsLevel::off;
    }

private:
    static int fail(int fd, int error)
    {
        ::close(fd);
        return -error;
    }

    static bool modem_bit(int fd, int bit, bool on) { return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0; }

    // Writes only when the time-outs differ from those found at open, and then
    // nothing but them: the speed and framing stay exactly as they are now.
    static void restore_timeouts(const TermiosPort& port)
    {
        termios state{};
        if (::tcgetattr(port.fd, &state) != 0)
            return;
        if (state.c_cc[VMIN] == port.min_chars && state.c_cc[VTIME] == port.tenths)
            return;
        state.c_cc[VMIN] = port.min_chars;
        state.c_cc[VTIME] = port.tenths;
        ::tcsetattr(port.fd, TCSANOW, &state);
    }
};

}  // namespace

LineDriver& termios_line_driver()
{
    static TermiosLineDriver driver;
    return driver;
}

}  // namespace kelvara
