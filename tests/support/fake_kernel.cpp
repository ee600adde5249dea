/*
 * Acts as the kernel for device paths below /fake/, so the line driver and I2C code run without
 * hardware. Each __wrap_ function at the end first offers its call to the one active FakeKernel
 * and goes on to the __real_ function when the fake declines. open claims a path by its prefix,
 * numbers descriptors from next_fd_ and records them in fds_. Later calls are claimed only for
 * descriptors found there, and each acts on the FakeTty keyed by that descriptor's path. Each
 * claimed call appends one line to log, so a test can compare the exact sequence of calls.
 */
#include "tests/support/fake_kernel.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <cstdint>
#include <cstdio>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

namespace kelvara::test {

namespace {

// The constructor sets this and the destructor clears it, so at most one fake is reached; with two
// alive, the later one answers until either is destroyed, and then none does.
FakeKernel* active = nullptr;

// Mimics a failing system call: errno is set and -1 returned, so a fake can write result =
// fail(EBUSY).
int fail(int error)
{
    errno = error;
    return -1;
}

// Only O_RDWR among the access modes and the O_NOCTTY and O_NONBLOCK bits are named; any other
// access mode shows as O_other and other bits are dropped. Example: O_RDWR|O_NOCTTY|O_NONBLOCK
// logs "O_RDWR|O_NOCTTY|O_NONBLOCK".
std::string open_flags(int flags)
{
    std::string text = (flags & O_ACCMODE) == O_RDWR ? "O_RDWR" : "O_other";
    if (flags & O_NOCTTY)
        text += "|O_NOCTTY";
    if (flags & O_NONBLOCK)
        text += "|O_NONBLOCK";
    return text;
}

}  // namespace

FakeKernel::FakeKernel()
{
    active = this;
}
FakeKernel::~FakeKernel()
{
    active = nullptr;
}

// Assigning a fresh FakeTty resets every earlier setting for the path, while descriptors already
// open on it stay in fds_. The attributes start as 8 bits with the receiver on and modem lines
// ignored, 9600 baud both ways, and reads that wait for at least one byte (VMIN 1, VTIME 0).
FakeTty& FakeKernel::add(const std::string& path)
{
    FakeTty& tty = ttys_[path] = FakeTty{};
    tty.attrs.c_cflag = CS8 | CREAD | CLOCAL;
    cfsetispeed(&tty.attrs, B9600);
    cfsetospeed(&tty.attrs, B9600);
    tty.attrs.c_cc[VMIN] = 1;
    tty.attrs.c_cc[VTIME] = 0;
    return tty;
}

// The adapter still carries the tty attributes from add, but is_tty false makes tcgetattr fail and
// i2c true routes every ioctl to i2c_ioctl.
FakeTty& FakeKernel::add_i2c(const std::string& path)
{
    FakeTty& adapter = add(path);
    adapter.is_tty = false;
    adapter.i2c = true;
    adapter.funcs = I2C_FUNC_I2C | I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA |
                    I2C_FUNC_SMBUS_WORD_DATA | I2C_FUNC_SMBUS_READ_I2C_BLOCK;
    return adapter;
}

namespace {

// The bytes a pretend chip answers for the register named by command.
void answer(const FakeTty& adapter, std::uint8_t command, std::uint8_t* buffer, std::size_t length)
{
    // Command 0xAC fills every byte with config; any other command gives the two temperature bytes
    // and then zeros. Example: command 0x00 with length 3 and the default temperature gives 0x15,
    // 0x80, 0x00.
    for (std::size_t i = 0; i < length; ++i)
        buffer[i] = command == 0xAC ? adapter.config : (i < 2 ? adapter.temperature[i] : 0);
}

// Example: 5 gives "0x05"; the buffer holds "0x", up to five digits and the NUL.
std::string hex(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

// Returns what the real ioctl would: 0, the number of messages for I2C_RDWR, or -1 with errno set.
int i2c_ioctl(FakeTty& adapter, unsigned long request, void* argument, std::vector<std::string>& log)
{
    switch (request) {
    case I2C_FUNCS:
        log.push_back("I2C_FUNCS");
        *static_cast<unsigned long*>(argument) = adapter.funcs;
        return 0;
    case I2C_SLAVE:
        // I2C_SLAVE passes the address as the argument's value rather than through a pointer, so
        // it is cast back to an integer.
        log.push_back("I2C_SLAVE " + hex(static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(argument))));
        return adapter.slave_errno != 0 ? fail(adapter.slave_errno) : 0;
    // Each message is logged as r and its length or as w and its first byte. The log line comes
    // before the errno check, so a failing transfer still shows. Data is filled only for exactly
    // two messages, with the register taken from the first message's first byte.
    case I2C_RDWR: {
        auto* data = static_cast<i2c_rdwr_ioctl_data*>(argument);
        std::string line = "I2C_RDWR";
        for (unsigned i = 0; i < data->nmsgs; ++i)
            line += (data->msgs[i].flags & I2C_M_RD) != 0 ? " r" + std::to_string(data->msgs[i].len)
                                                          : " w" + hex(data->msgs[i].buf[0]);
        log.push_back(line);
        if (adapter.transfer_errno != 0)
            return fail(adapter.transfer_errno);
        if (data->nmsgs == 2)
            answer(adapter, data->msgs[0].buf[0], data->msgs[1].buf, data->msgs[1].len);
        return static_cast<int>(data->nmsgs);
    }
    // The quick command has its own errno and ignores transfer_errno. Reads fill the union by
    // size: BYTE_DATA takes byte 0, WORD_DATA puts byte 0 low and byte 1 high, and block reads
    // fill block[1] onward for the length in block[0]. Example: the default temperature read as a
    // word gives 0x8015. Writes succeed and store nothing.
    case I2C_SMBUS: {
        auto* data = static_cast<i2c_smbus_ioctl_data*>(argument);
        log.push_back(std::string("I2C_SMBUS ") + (data->read_write == I2C_SMBUS_READ ? "read " : "write ") +
                      hex(data->command) + " size " + std::to_string(data->size));
        if (data->size == I2C_SMBUS_QUICK)
            return adapter.quick_errno != 0 ? fail(adapter.quick_errno) : 0;
        if (adapter.transfer_errno != 0)
            return fail(adapter.transfer_errno);
        if (data->read_write == I2C_SMBUS_READ) {
            std::uint8_t bytes[32] = {};
            answer(adapter, data->command, bytes, 2);
            if (data->size == I2C_SMBUS_BYTE_DATA)
                data->data->byte = bytes[0];
            else if (data->size == I2C_SMBUS_WORD_DATA)
                data->data->word = static_cast<__u16>(bytes[0] | (bytes[1] << 8));  // LSB first on the wire
            else if (data->size == I2C_SMBUS_I2C_BLOCK_DATA)
                answer(adapter, data->command, data->data->block + 1, data->data->block[0]);
        }
        return 0;
    }
    // Any other request on an adapter is logged and fails with ENOTTY.
    default:
        log.push_back("ioctl other");
        return fail(ENOTTY);
    }
}

}  // namespace

// Each entry ends with a newline, so an empty log gives an empty string.
std::string FakeKernel::joined_log() const
{
    std::string text;
    for (const std::string& line : log)
        text += line + "\n";
    return text;
}

// Every /fake/ path is claimed, even one never added, which then fails with ENOENT instead of
// reaching the real filesystem. The checks run in this order: unknown path, open_errno, exclusive
// without root. Descriptor numbers only count up and are never reused after close.
bool FakeKernel::open(const char* path, int flags, int& result)
{
    if (std::strncmp(path, "/fake/", 6) != 0)
        return false;
    log.push_back(std::string("open ") + path + " " + open_flags(flags));
    auto it = ttys_.find(path);
    if (it == ttys_.end()) {
        result = fail(ENOENT);
    }
    else if (it->second.open_errno != 0) {
        result = fail(it->second.open_errno);
    }
    else if (it->second.exclusive && !root) {
        result = fail(EBUSY);
    }
    else {
        result = next_fd_++;
        fds_[result] = OpenFile{path, flags, false};
    }
    return true;
}

// Declines any descriptor it did not hand out, so real descriptors reach the real close; a lock
// mark goes away with the erased entry.
bool FakeKernel::close(int fd, int& result)
{
    auto it = fds_.find(fd);
    if (it == fds_.end())
        return false;
    log.push_back("close");
    fds_.erase(it);
    result = 0;
    return true;
}

// Any operation marks this descriptor locked unless another open descriptor on the same path
// already holds the mark, which gives EWOULDBLOCK; only LOCK_EX|LOCK_NB is named in the log.
bool FakeKernel::flock(int fd, int operation, int& result)
{
    auto it = fds_.find(fd);
    if (it == fds_.end())
        return false;
    log.push_back(operation == (LOCK_EX | LOCK_NB) ? "flock LOCK_EX|LOCK_NB" : "flock other");
    for (const auto& [other_fd, file] : fds_) {
        if (other_fd != fd && file.path == it->second.path && file.locked) {
            result = fail(EWOULDBLOCK);
            return true;
        }
    }
    it->second.locked = true;
    result = 0;
    return true;
}

// F_SETFL stores its argument whole, and F_GETFL and fd_flags read it back, so a test can check,
// for example, that O_NONBLOCK was cleared after open.
bool FakeKernel::fcntl(int fd, int command, long argument, int& result)
{
    auto it = fds_.find(fd);
    if (it == fds_.end())
        return false;
    if (command == F_GETFL) {
        log.push_back("fcntl F_GETFL");
        result = it->second.flags;
    }
    else if (command == F_SETFL) {
        log.push_back("fcntl F_SETFL " + open_flags(static_cast<int>(argument)));
        it->second.flags = static_cast<int>(argument);
        result = 0;
    }
    else {
        log.push_back("fcntl other");
        result = fail(EINVAL);
    }
    return true;
}

// at() relies on the path still being in ttys_, which holds because no code here erases an entry.
bool FakeKernel::ioctl(int fd, unsigned long request, void* argument, int& result)
{
    auto it = fds_.find(fd);
    if (it == fds_.end())
        return false;
    FakeTty& tty = ttys_.at(it->second.path);
    if (tty.i2c) {
        result = i2c_ioctl(tty, request, argument, log);
        return true;
    }
    auto bits_text = [](int bits) {
        std::string text;
        if (bits & TIOCM_DTR)
            text += " DTR";
        if (bits & TIOCM_RTS)
            text += " RTS";
        return text;
    };
    // Each case leaves result at 0 and changes it only through fail.
    result = 0;
    switch (request) {
    // Bits are set or cleared, then CTS is recomputed from DTR while cts_follows_dtr holds:
    // setting DTR raises CTS and clearing it drops CTS. With sda_sticks_low, the first clear of
    // DTR drops CTS and stops that tracking, so later setting DTR leaves CTS low. A failure leaves
    // modem_bits unchanged.
    case TIOCMBIS:
    case TIOCMBIC: {
        int bits = *static_cast<int*>(argument);
        log.push_back(std::string(request == TIOCMBIS ? "TIOCMBIS" : "TIOCMBIC") + bits_text(bits));
        if (tty.fail_modem_ioctls) {
            result = fail(EIO);
            break;
        }
        if (request == TIOCMBIS)
            tty.modem_bits |= bits;
        else
            tty.modem_bits &= ~bits;
        if (tty.cts_follows_dtr)
            tty.modem_bits =
                (tty.modem_bits & TIOCM_DTR) ? (tty.modem_bits | TIOCM_CTS) : (tty.modem_bits & ~TIOCM_CTS);
        if (tty.sda_sticks_low && request == TIOCMBIC && (bits & TIOCM_DTR))
            tty.cts_follows_dtr = false;  // DTR drove SDA low: CTS stays low from now on
        break;
    }
    // The bits reported include the CTS derived above.
    case TIOCMGET:
        log.push_back("TIOCMGET");
        if (tty.fail_modem_ioctls)
            result = fail(EIO);
        else
            *static_cast<int*>(argument) = tty.modem_bits;
        break;
    // The flag lives on the FakeTty, not on the descriptor, so it outlasts close and keeps later
    // opens out in open unless root is set.
    case TIOCEXCL:
    case TIOCNXCL:
        log.push_back(request == TIOCEXCL ? "TIOCEXCL" : "TIOCNXCL");
        tty.exclusive = request == TIOCEXCL;
        break;
    // in_break only records the state for a test to read; nothing else here uses it.
    case TIOCSBRK:
    case TIOCCBRK:
        log.push_back(request == TIOCSBRK ? "TIOCSBRK" : "TIOCCBRK");
        tty.in_break = request == TIOCSBRK;
        break;
    default:
        log.push_back("ioctl other");
        result = fail(ENOTTY);
        break;
    }
    return true;
}

// The call is logged before the is_tty check, so a failing call on an adapter still shows in the
// log.
bool FakeKernel::tcgetattr(int fd, termios* attrs, int& result)
{
    auto it = fds_.find(fd);
    if (it == fds_.end())
        return false;
    log.push_back("tcgetattr");
    const FakeTty& tty = ttys_.at(it->second.path);
    if (!tty.is_tty) {
        result = fail(ENOTTY);
    }
    else {
        *attrs = tty.attrs;
        result = 0;
    }
    return true;
}

// The attributes are stored whatever when is, on a tty or an adapter alike; the log tells only
// TCSANOW apart.
bool FakeKernel::tcsetattr(int fd, int when, const termios* attrs, int& result)
{
    auto it = fds_.find(fd);
    if (it == fds_.end())
        return false;
    log.push_back(when == TCSANOW ? "tcsetattr TCSANOW" : "tcsetattr other");
    ttys_.at(it->second.path).attrs = *attrs;
    result = 0;
    return true;
}

// No queues are kept, so a flush only adds to the log and succeeds.
bool FakeKernel::tcflush(int fd, int queue, int& result)
{
    auto it = fds_.find(fd);
    if (it == fds_.end())
        return false;
    log.push_back(queue == TCIOFLUSH ? "tcflush TCIOFLUSH" : "tcflush other");
    result = 0;
    return true;
}

}  // namespace kelvara::test

using kelvara::test::active;

extern "C" {

// With the linker's --wrap, these names reach the system's own functions, while the program's
// calls land on the __wrap_ versions below.
int __real_open(const char* path, int flags, ...);
int __real_close(int fd);
int __real_flock(int fd, int operation);
int __real_fcntl(int fd, int command, ...);
int __real_ioctl(int fd, unsigned long request, ...);
int __real_tcgetattr(int fd, termios* attrs);
int __real_tcsetattr(int fd, int when, const termios* attrs);
int __real_tcflush(int fd, int queue);

// The mode is read only when O_CREAT or O_TMPFILE is set, since only then does the caller pass a
// third argument; it is handed on to the real open.
int __wrap_open(const char* path, int flags, ...)
{
    unsigned mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, unsigned);
        va_end(args);
    }
    int result = 0;
    if (active != nullptr && active->open(path, flags, result))
        return result;
    return __real_open(path, flags, mode);
}

// Like every wrapper here, this one lets the fake answer when it claims the descriptor and makes
// the real call otherwise, which includes every call made while no FakeKernel exists.
int __wrap_close(int fd)
{
    int result = 0;
    if (active != nullptr && active->close(fd, result))
        return result;
    return __real_close(fd);
}

int __wrap_flock(int fd, int operation)
{
    int result = 0;
    if (active != nullptr && active->flock(fd, operation, result))
        return result;
    return __real_flock(fd, operation);
}

// The third argument is read as a long for every command and handed on as it is; F_GETFL makes no
// use of it.
int __wrap_fcntl(int fd, int command, ...)
{
    va_list args;
    va_start(args, command);
    long argument = va_arg(args, long);
    va_end(args);
    int result = 0;
    if (active != nullptr && active->fcntl(fd, command, argument, result))
        return result;
    return __real_fcntl(fd, command, argument);
}

// The argument is taken as a pointer; for I2C_SLAVE that pointer's value is the address itself.
int __wrap_ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    int result = 0;
    if (active != nullptr && active->ioctl(fd, request, argument, result))
        return result;
    return __real_ioctl(fd, request, argument);
}

int __wrap_tcgetattr(int fd, termios* attrs)
{
    int result = 0;
    if (active != nullptr && active->tcgetattr(fd, attrs, result))
        return result;
    return __real_tcgetattr(fd, attrs);
}

int __wrap_tcsetattr(int fd, int when, const termios* attrs)
{
    int result = 0;
    if (active != nullptr && active->tcsetattr(fd, when, attrs, result))
        return result;
    return __real_tcsetattr(fd, when, attrs);
}

int __wrap_tcflush(int fd, int queue)
{
    int result = 0;
    if (active != nullptr && active->tcflush(fd, queue, result))
        return result;
    return __real_tcflush(fd, queue);
}

}  // extern "C"
