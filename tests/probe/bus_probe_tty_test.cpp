// The probe on a real-device path, against the fake kernel of the line-access
// tests (linked under the termios driver with --wrap): what the system says
// when a device is missing, refused, not a tty or held, and what the line
// checks make of modem lines that do not behave.

#include <cerrno>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <vector>

#include <gtest/gtest.h>

#include "probe/bus_probe.h"
#include "sensorbus/bus_clock.h"
#include "sensorbus/serial_line_port.h"
#include "tests/support/fake_kernel.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

using test::FakeKernel;
using test::FakeTty;

// The one device the fake kernel knows. The "no such device" case names a different path, so its
// open finds nothing.
constexpr const char* kTty = "/fake/ttyS2";

// Stands in for the probe's sleeps, returning at once so that its waits cost these tests no time.
void no_wait(int) {}

class ProbeOnFakeTty : public ::testing::Test {
protected:
    // Each test sets up the fake kernel's state and reads it back afterwards through open_fds, tty
    // and joined_log.
    FakeKernel kernel;
    // COM3 resolved to kTty with an empty StationConfig, for the tests that probe the device the
    // kernel has.
    const ComDevice com3 = resolve_com_device(3, kTty, StationConfig{});

    void SetUp() override
    {
        // Without this the probe's open of kTty would fail as for a missing device.
        kernel.add(kTty);
        // The hook in place before the test is kept so that TearDown can put it back for the tests
        // that follow.
        previous_ = set_sleep_hook(no_wait);
    }
    void TearDown() override { set_sleep_hook(previous_); }

    static bool has_line(const std::string& output, const std::string& line)
    {
        // Both sides are wrapped in newlines, so only a whole line matches, and the added leading
        // newline lets the first line match too. A line matches only if a newline ends it, so the
        // probe's last line must end with one.
        return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
    }

    static std::string last_line(const std::string& output)
    {
        // This drops the final newline and keeps what follows the last remaining one: "a\nVerdict:
        // x\n" gives "Verdict: x". With a single line, rfind gives npos and npos + 1 wraps to 0,
        // which keeps the whole line.
        std::string trimmed = output.substr(0, output.size() - 1);
        return trimmed.substr(trimmed.rfind('\n') + 1);
    }

private:
    // Stays nullptr until SetUp stores the hook it replaces.
    SleepHook previous_ = nullptr;
};

TEST_F(ProbeOnFakeTty, DevicesTable)
{
    // setup shapes the fake tty before the probe runs, the lines must each appear whole somewhere,
    // and the verdict must be the output's last line.
    struct Case {
        const char* name;
        const char* device;
        void (*setup)(FakeTty&);
        std::vector<std::string> lines;  // each must appear as a whole line
        std::string verdict;
    } cases[] = {
        {"no such device",
         "/fake/ttyUSB7",
         [](FakeTty&) {},
         {"2. Open for exclusive use: FAILED", "   /fake/ttyUSB7: No such file or directory",
          "   No such device: check the name in KELVARA_COM3, that the serial adapter is plugged in and that its "
          "driver is loaded."},
         "Verdict: COM3 cannot be opened: no such device."},
        {"permission denied",
         kTty,
         [](FakeTty& t) { t.open_errno = EACCES; },
         {"2. Open for exclusive use: FAILED", "   /fake/ttyS2: Permission denied",
          "   Permission denied: add the user to the group that owns the device (dialout on Debian), then log in "
          "again."},
         "Verdict: COM3 cannot be opened: permission denied."},
        {"not a tty",
         kTty,
         [](FakeTty& t) { t.is_tty = false; },
         {"2. Open for exclusive use: FAILED", "   /fake/ttyS2: Inappropriate ioctl for device",
          "   Not a serial port: KELVARA_COM3 must name a serial device such as /dev/ttyS0 or /dev/ttyUSB0."},
         "Verdict: COM3 cannot be opened: not a serial port."},
        {"CTS stuck on",
         kTty,
         [](FakeTty& t) {
             // The fake's CTS is pinned on and no longer tracks DTR, so SDA, read through CTS,
             // reads high whatever DTR does.
             t.cts_follows_dtr = false;
             t.modem_bits = TIOCM_CTS;
         },
         {"4. Lines with the break on: FAILED", "   lines released: SDA reads high",
          "   DTR pulls SDA low: SDA reads high", "   DTR releases SDA: SDA reads high",
          "   SDA does not follow DTR: check the DTR to SDA and SDA to CTS wiring, and that the break powers the "
          "bus.",
          "5. Scan: skipped, the lines do not work"},
         "Verdict: SDA does not follow DTR: check the wiring and the power from the break."},
        {"SDA follows DTR low but is never released",
         kTty,
         [](FakeTty& t) { t.sda_sticks_low = true; },
         {"4. Lines with the break on: FAILED", "   lines released: SDA reads high",
          "   DTR pulls SDA low: SDA reads low", "   DTR releases SDA: SDA reads low",
          "   SDA does not follow DTR: check the DTR to SDA and SDA to CTS wiring, and that the break powers the "
          "bus.",
          "5. Scan: skipped, the lines do not work"},
         "Verdict: SDA does not follow DTR: check the wiring and the power from the break."},
        {"CTS stuck off",
         kTty,
         [](FakeTty& t) {
             // CTS is pinned off, so SDA reads low even with the lines released. The probe reports
             // a bus held low, not a line that ignores DTR.
             t.cts_follows_dtr = false;
             t.modem_bits = 0;
         },
         {"4. Lines with the break on: FAILED", "   lines released: SDA reads low",
          "5. Scan: skipped, SDA still reads low after the bus was cleared"},
         "Verdict: SDA is held low, so no chip can answer."},
        {"modem ioctls refused",
         kTty,
         [](FakeTty& t) { t.fail_modem_ioctls = true; },
         {"2. Open for exclusive use: ok", "4. Lines with the break on: FAILED",
          "   the port refuses the modem-status call (code -16)", "5. Scan: skipped, the lines do not work"},
         "Verdict: the modem lines of COM3 cannot be driven."},
        {"lines wired, no chip",
         kTty,
         [](FakeTty&) {},
         {"4. Lines with the break on: ok", "   DTR pulls SDA low: SDA reads low", "   sensor 1 at 0x90: absent",
          "   sensor 8 at 0x9E: absent"},
         "Verdict: the port works but no chip answers: check the chips' power, wiring and address pins."},
    };
    for (const Case& c : cases) {
        // The case's setup changes the FakeTty this add returns, before the probe opens the
        // device.
        c.setup(kernel.add(kTty));
        std::ostringstream out;
        // Every case here ends in PROBE_FAILED, including the wired lines with no chip, because
        // nothing answers the scan.
        EXPECT_EQ(run_probe(resolve_com_device(3, c.device, StationConfig{}), out, ProbeSetup{test::temp_dir()}),
                  PROBE_FAILED)
            << c.name;
        std::string output = out.str();
        // Step 1 passes in every case, even the missing device, because it only resolves the name.
        EXPECT_TRUE(has_line(output, std::string("1. Device: ") + c.device + ", from KELVARA_COM3: ok"))
            << c.name << "\n"
            << output;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(has_line(output, line)) << c.name << ": missing\n" << line << "\nin\n" << output;
        EXPECT_EQ(last_line(output), c.verdict) << c.name;
        // Checked after each case, so a failure path that leaves a descriptor open or the break on
        // is caught where it happens.
        EXPECT_EQ(kernel.open_fds(), 0) << c.name << ": the probe left the device open";
        EXPECT_FALSE(kernel.tty(kTty).in_break) << c.name << ": the probe left the break on";
    }
}

TEST_F(ProbeOnFakeTty, TheLineChecksRunWithTheBreakOn)
{
    std::ostringstream out;
    run_probe(com3, out, ProbeSetup{test::temp_dir()});
    std::string log = kernel.joined_log();
    // The first TIOCSBRK must come before the first TIOCMGET in the kernel's log, so that no line
    // is read before the break powers the bus.
    std::size_t brk = log.find("TIOCSBRK\n");
    std::size_t first_read = log.find("TIOCMGET\n");
    ASSERT_NE(brk, std::string::npos) << log;
    ASSERT_NE(first_read, std::string::npos) << log;
    EXPECT_LT(brk, first_read) << log;
    // Any tcsetattr anywhere in the log fails the test, whatever the outcome of the probe.
    EXPECT_EQ(log.find("tcsetattr"), std::string::npos) << "the probe must not change the port's settings\n" << log;
}

TEST_F(ProbeOnFakeTty, DeviceHeldByAnotherOpener)
{
    // The holder opens kTty first, so the probe's exclusive open gets EBUSY, which it reports as
    // "held by another program".
    SerialLinePort holder(LineDevice{kTty});
    ASSERT_TRUE(holder.is_open());
    std::ostringstream out;
    EXPECT_EQ(run_probe(com3, out, ProbeSetup{test::temp_dir()}), PROBE_FAILED);
    std::string output = out.str();
    EXPECT_TRUE(has_line(output, "   /fake/ttyS2: Device or resource busy")) << output;
    EXPECT_EQ(last_line(output), "Verdict: COM3 cannot be opened: held by another program.");
    // The probe's failed open must not leave a descriptor of its own behind; one remains, the
    // holder's.
    EXPECT_EQ(kernel.open_fds(), 1) << "only the holder's descriptor is left";
}

}  // namespace
}  // namespace kelvara
