// The termios line driver against a fake kernel (linked under it with
// --wrap), and against a real pseudo-terminal for what only a kernel shows:
// the lock that keeps a second process off the port.

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sensorbus/i2c_bus.h"
#include "tests/support/fake_kernel.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

using test::FakeKernel;

// A path served only by the fake kernel; SetUp adds it before each test, so every port below opens
// against a tty in its default state.
constexpr const char* kTty = "/fake/ttyS1";

class TermiosLines : public ::testing::Test {
protected:
    // Declared before com2_device, so the fake kernel is built first and outlives every port that
    // a test body creates.
    FakeKernel kernel;
    const LineDevice com2_device{kTty};

    void SetUp() override { kernel.add(kTty); }
};

// The log is compared as one string, so any step added, dropped or moved fails: the open is
// non-blocking, the lock and the saved attributes follow, O_NONBLOCK is then cleared with F_SETFL,
// and only after that is the port marked exclusive and flushed.
TEST_F(TermiosLines, OpenIsNonBlockingThenBlockingLockedAndPurged)
{
    SerialLinePort port(com2_device);
    ASSERT_TRUE(port.is_open());
    EXPECT_EQ(kernel.joined_log(), "open /fake/ttyS1 O_RDWR|O_NOCTTY|O_NONBLOCK\n"
                                   "flock LOCK_EX|LOCK_NB\n"
                                   "tcgetattr\n"
                                   "fcntl F_GETFL\n"
                                   "fcntl F_SETFL O_RDWR|O_NOCTTY\n"
                                   "TIOCEXCL\n"
                                   "tcflush TCIOFLUSH\n");
}

TEST_F(TermiosLines, PortIsMarkedExclusiveWhileOpenAndReleasedAtClose)
{
    SerialLinePort port(com2_device);
    ASSERT_TRUE(port.is_open());
    EXPECT_TRUE(kernel.tty(kTty).exclusive) << "TIOCEXCL must be set while the bus is open";
    // Clearing the log here leaves only what close does for the ordering check below.
    kernel.log.clear();
    port.close();
    EXPECT_FALSE(kernel.tty(kTty).exclusive) << "close must clear TIOCEXCL";
    const std::string log = kernel.joined_log();
    // TIOCNXCL has to reach the kernel before close, while the descriptor still exists to carry
    // the ioctl.
    EXPECT_LT(log.find("TIOCNXCL\n"), log.find("close\n")) << log;
    // The same object can be opened again after close; open returns 0 on success.
    EXPECT_EQ(port.open(com2_device), 0) << "the port opens again after close";
}

TEST_F(TermiosLines, EachLineOperationIsOneModemIoctl)
{
    SerialLinePort port(com2_device);
    ASSERT_TRUE(port.is_open());
    // Each case pairs one operation with the single ioctl line it must log and the value it must
    // return.
    struct Case {
        int (*operation)(SerialLinePort&);
        const char* ioctl;
        int result;
    } cases[] = {
        {[](SerialLinePort& p) { return p.set_dtr(1); }, "TIOCMBIS DTR", 0},
        {[](SerialLinePort& p) { return p.set_dtr(0); }, "TIOCMBIC DTR", 0},
        {[](SerialLinePort& p) { return p.set_rts(7); }, "TIOCMBIS RTS", 0},
        {[](SerialLinePort& p) { return p.set_rts(0); }, "TIOCMBIC RTS", 0},
        {[](SerialLinePort& p) { return p.set_break(1); }, "TIOCSBRK", 0},
        {[](SerialLinePort& p) { return p.set_break(0); }, "TIOCCBRK", 0},
        {[](SerialLinePort& p) { return p.read_cts(); }, "TIOCMGET", 0},  // DTR is low: CTS off
    };
    for (const Case& c : cases) {
        kernel.log.clear();
        EXPECT_EQ(c.operation(port), c.result) << c.ioctl;
        // ASSERT rather than EXPECT, so log[0] is read only when exactly one entry is there.
        ASSERT_EQ(kernel.log.size(), 1u) << kernel.joined_log();
        EXPECT_EQ(kernel.log[0], c.ioctl);
    }
    kernel.log.clear();
    // set_dtr_rts makes two ioctls, RTS first, and that order is part of what is checked.
    EXPECT_EQ(port.set_dtr_rts(1), 0);
    EXPECT_EQ(kernel.joined_log(), "TIOCMBIS RTS\nTIOCMBIS DTR\n");
}

TEST_F(TermiosLines, CtsReadsSixteenOrZeroAndAFailedReadIsAnError)
{
    SerialLinePort port(com2_device);
    // With the fake's default, CTS follows DTR, so raising and lowering DTR decides what read_cts
    // sees.
    port.set_dtr(1);
    EXPECT_EQ(port.read_cts(), SERIAL_CTS_ON);
    port.set_dtr(0);
    EXPECT_EQ(port.read_cts(), 0);

    // Unlinking CTS from DTR lets the modem bits be set directly; DSR and CD are on as well, so
    // the result must be masked down to CTS alone.
    kernel.tty(kTty).cts_follows_dtr = false;
    kernel.tty(kTty).modem_bits = TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
    EXPECT_EQ(port.read_cts(), SERIAL_CTS_ON) << "other modem bits must not leak into the result";

    // Once the modem ioctls fail, each single operation returns SERIAL_ERR_PORT, while set_dtr_rts
    // still returns 0.
    kernel.tty(kTty).fail_modem_ioctls = true;
    EXPECT_EQ(port.read_cts(), SERIAL_ERR_PORT);
    EXPECT_EQ(port.set_dtr(1), SERIAL_ERR_PORT);
    EXPECT_EQ(port.set_rts(1), SERIAL_ERR_PORT);
    EXPECT_EQ(port.set_dtr_rts(1), 0) << "failures inside set_dtr_rts are not reported";
}

TEST_F(TermiosLines, SpeedAndFramingAreNeverWritten)
{
    {
        // The inner block ends the bus's life before the log is read, so whatever its close does
        // is included.
        I2CBus bus;
        bus.open(com2_device);
        const std::uint8_t command[] = {0xEE};
        bus.write_and_stop(0x90, command, 1);
    }
    // Nothing here changes the time-outs, unlike the next test, and no tcsetattr may appear from
    // open, write or close.
    EXPECT_EQ(kernel.joined_log().find("tcsetattr"), std::string::npos) << kernel.joined_log();
    EXPECT_FALSE(kernel.tty(kTty).in_break) << "closing the bus must take the break off";
}

TEST_F(TermiosLines, CloseRestoresTheTimeoutsItReadAndNothingElse)
{
    SerialLinePort port(com2_device);
    // Someone else changes the time-outs and the speed while the port is open.
    termios& attrs = kernel.tty(kTty).attrs;
    // These writes go straight to the fake tty's attributes, as another process's changes would,
    // without passing through the port.
    attrs.c_cc[VMIN] = 0;
    attrs.c_cc[VTIME] = 5;
    cfsetospeed(&attrs, B115200);
    kernel.log.clear();

    port.close();
    // Close reads the attributes again, writes them back at once, then flushes, drops the
    // exclusive mark and closes, in that order.
    EXPECT_EQ(kernel.joined_log(), "tcgetattr\ntcsetattr TCSANOW\ntcflush TCIOFLUSH\nTIOCNXCL\nclose\n");
    // VMIN 1 and VTIME 0 are what open read from the fake tty, so they come back, while the speed
    // set above stays.
    EXPECT_EQ(attrs.c_cc[VMIN], 1);
    EXPECT_EQ(attrs.c_cc[VTIME], 0);
    EXPECT_EQ(cfgetospeed(&attrs), static_cast<speed_t>(B115200)) << "close must not put back the old speed";
    EXPECT_EQ(kernel.open_fds(), 0);
}

TEST_F(TermiosLines, OpenFailuresLeaveThePortClosedAndNoDescriptorBehind)
{
    struct Case {
        const char* name;
        const char* device;
        void (*setup)(FakeKernel&);
        int expected_errno;
    } cases[] = {
        {"missing device", "/fake/ttyS9", [](FakeKernel&) {}, ENOENT},
        {"permission", kTty, [](FakeKernel& k) { k.tty(kTty).open_errno = EACCES; }, EACCES},
        {"not a tty", kTty, [](FakeKernel& k) { k.tty(kTty).is_tty = false; }, ENOTTY},
    };
    for (const Case& c : cases) {
        // The tty is added again on each pass, before the case's own setup changes it.
        kernel.add(kTty);
        c.setup(kernel);
        kernel.log.clear();
        // In the first case /fake/ttyS9 was never added to the fake kernel, so the open fails with
        // ENOENT.
        SerialLinePort port(LineDevice{c.device});
        EXPECT_FALSE(port.is_open()) << c.name;
        EXPECT_EQ(port.last_open_errno(), c.expected_errno) << c.name;
        EXPECT_EQ(port.set_dtr(1), SERIAL_ERR_PORT) << c.name;
        EXPECT_EQ(kernel.open_fds(), 0) << c.name;
        // The set_dtr call above must fail without any modem ioctl reaching the kernel.
        EXPECT_EQ(kernel.joined_log().find("TIOCM"), std::string::npos) << c.name;
        // kTty is checked even when the failed open was on another path.
        EXPECT_FALSE(kernel.tty(kTty).exclusive) << c.name << ": a failed open must not leave the port exclusive";
    }
}

TEST_F(TermiosLines, PortHeldByAnotherObjectFailsWithBusy)
{
    // TIOCEXCL refuses the second open; root passes it and meets the lock.
    for (bool root : {false, true}) {
        // Without root the exclusive mark refuses the second open and no flock is logged; as root
        // the open gets through, meets the held lock, and the flock shows in the log.
        kernel.root = root;
        SerialLinePort holder(com2_device);
        ASSERT_TRUE(holder.is_open());
        kernel.log.clear();
        SerialLinePort second(com2_device);
        EXPECT_FALSE(second.is_open()) << "root " << root;
        EXPECT_EQ(second.last_open_errno(), EBUSY) << "root " << root;
        // The one descriptor left is the holder's.
        EXPECT_EQ(kernel.open_fds(), 1) << "the refused open must close its descriptor";
        EXPECT_EQ(kernel.joined_log().find("flock") != std::string::npos, root) << kernel.joined_log();
        EXPECT_TRUE(kernel.tty(kTty).exclusive) << "the refused open must leave the holder's mark alone";
        // Once the holder closes, the refused object can open the port itself.
        holder.close();
        EXPECT_EQ(second.open(com2_device), 0);
    }
}

// A pseudo-terminal is a real tty that belongs to the test alone.
class PseudoTerminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        // posix_openpt, grantpt and unlockpt make the slave side openable; ptsname gives its path,
        // which the ports below open.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        path_ = ::ptsname(master_);
    }
    void TearDown() override { ::close(master_); }

    // Stays -1 until SetUp opens the master.
    int master_ = -1;
    std::string path_;
};

TEST_F(PseudoTerminal, SecondProcessCannotOpenAHeldPort)
{
    const LineDevice com4_device{path_.c_str()};
    // The attributes are read through the master before and after, to show the holder leaves the
    // speed and control flags as it found them.
    termios before{};
    ASSERT_EQ(::tcgetattr(master_, &before), 0);

    SerialLinePort holder(com4_device);
    ASSERT_TRUE(holder.is_open()) << path_ << ": errno " << holder.last_open_errno();

    // A program that does not take the lock is kept out too (root is let in
    // by the kernel, and can then see the mark).
    int plain = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Without root the open is refused with EBUSY; as root it succeeds, and TIOCGEXCL must then
    // report the mark.
    if (plain < 0) {
        EXPECT_EQ(errno, EBUSY);
    }
    else {
        int exclusive = 0;
        EXPECT_EQ(::ioctl(plain, TIOCGEXCL, &exclusive), 0);
        EXPECT_NE(exclusive, 0) << "the held port is not marked exclusive";
        ::close(plain);
    }

    // The child opens its own descriptor, so it meets the parent's lock as any other process
    // would; _exit skips the test framework's exit handlers, and its exit code carries the
    // verdict.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SerialLinePort second(com4_device);
        ::_exit(!second.is_open() && second.last_open_errno() == EBUSY ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a second process got the port";

    holder.close();
    int plain_after = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(plain_after, 0) << "closing must clear the exclusive mark";
    // Starts at 1 so an ioctl that leaves it untouched cannot pass as cleared.
    int exclusive_after = 1;
    EXPECT_EQ(::ioctl(plain_after, TIOCGEXCL, &exclusive_after), 0);
    EXPECT_EQ(exclusive_after, 0);
    ::close(plain_after);
    termios after{};
    ASSERT_EQ(::tcgetattr(master_, &after), 0);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_cflag, before.c_cflag);

    // A fresh port opens only if close gave up both the mark and the lock.
    SerialLinePort again(com4_device);
    EXPECT_TRUE(again.is_open()) << "closing must release the lock";
}

}  // namespace
}  // namespace kelvara
