#pragma once
// A fake kernel for the termios line driver, put under it at link time with
// --wrap: open, close, flock, fcntl, ioctl, tcgetattr, tcsetattr and tcflush
// on a path below /fake/ reach pretend ttys here; every other call goes to the
// real system. Each call on a pretend tty is written to the log.

#include <cstdint>
#include <map>
#include <string>
#include <termios.h>
#include <vector>

namespace kelvara::test {

struct FakeTty {
    int open_errno = 0;  // nonzero: open fails with it
    bool is_tty = true;  // false: tcgetattr fails with ENOTTY
    bool fail_modem_ioctls = false;
    bool cts_follows_dtr = true;  // the wiring with nothing on the bus: SDA is DTR
    bool sda_sticks_low = false;  // once DTR is cleared, SDA (CTS) stays low for good
    int modem_bits = 0;           // TIOCM_* as the tty has them
    bool in_break = false;
    bool exclusive = false;  // TIOCEXCL set: opens fail with EBUSY, except as root
    termios attrs{};
    // A pretend I2C adapter (add_i2c): not a tty, answers the i2c-dev ioctls.
    bool i2c = false;
    unsigned long funcs = 0;                     // what I2C_FUNCS answers
    int slave_errno = 0;                         // I2C_SLAVE fails with it (EBUSY: a driver's address)
    int transfer_errno = 0;                      // every I2C_RDWR and I2C_SMBUS but the quick one fails with it
    int quick_errno = 0;                         // the SMBus quick write fails with it
    std::uint8_t config = 0x81;                  // DONE and 1SHOT: nothing to write
    std::uint8_t temperature[2] = {0x15, 0x80};  // 21.5, MSB first
};

class FakeKernel {
public:
    FakeKernel();
    ~FakeKernel();

    // Opens as root: TIOCEXCL does not keep them out.
    bool root = false;

    // Adds (or sets back to new) a pretend tty at 9600 baud, 8 bits.
    FakeTty& add(const std::string& path);
    FakeTty& tty(const std::string& path) { return ttys_.at(path); }
    // Adds a pretend I2C adapter with plain I2C and every SMBus transfer.
    FakeTty& add_i2c(const std::string& path);

    // Pretend file descriptors still open.
    int open_fds() const { return static_cast<int>(fds_.size()); }
    // The file status flags of a pretend descriptor.
    int fd_flags(int fd) const { return fds_.at(fd).flags; }

    std::vector<std::string> log;
    std::string joined_log() const;

    // Called by the wrappers; true when the call was a pretend tty's.
    bool open(const char* path, int flags, int& result);
    bool close(int fd, int& result);
    bool flock(int fd, int operation, int& result);
    bool fcntl(int fd, int command, long argument, int& result);
    bool ioctl(int fd, unsigned long request, void* argument, int& result);
    bool tcgetattr(int fd, termios* attrs, int& result);
    bool tcsetattr(int fd, int when, const termios* attrs, int& result);
    bool tcflush(int fd, int queue, int& result);

private:
    struct OpenFile {
        std::string path;
        int flags = 0;
        bool locked = false;
    };
    std::map<std::string, FakeTty> ttys_;
    std::map<int, OpenFile> fds_;
    int next_fd_ = 900;
};

}  // namespace kelvara::test
