// The examination of the serial adapter: sysfs read from a fake tree, and
// the line timing measured on simulated adapters with a clock that counts
// only the pauses, so the figures are exact.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "probe/serial_adapter.h"
#include "sensorbus/line_access.h"
#include "sensorbus/sensor_sweep.h"
#include "sensorbus/sim_lines.h"
#include "tests/probe/probe_sim.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

// A sysfs tree with a USB adapter (ttyUSB0 on ftdi_sio at 12 Mbit/s), an
// ACM modem at 480 Mbit/s, an on-board port and a pseudo-terminal's tty.
class FakeSysfs : public ::testing::Test {
protected:
    // The tree is built under the test's temporary directory, and anything left there by an
    // earlier run is removed first.
    void SetUp() override
    {
        root_ = fs::path(test::temp_dir()) / "fake-root";
        fs::remove_all(root_);
        // The USB device folder holds speed and idVendor. ttyUSB0's folder sits two levels below
        // it.
        const fs::path usb = root_ / "sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
        add_tty(usb / "1-2:1.0/ttyUSB0", "ttyUSB0", "../../../../../../bus/usb-serial/drivers/ftdi_sio");
        // "12" here becomes usb_speed "12", reported as full speed.
        write(usb / "speed", "12\n");
        write(usb / "idVendor", "0403\n");
        // ttyACM0's folder is one level below its USB device. The cases expect 480 here and 12 for
        // ttyUSB0, so the speed is found at either depth.
        const fs::path acm = root_ / "sys/devices/pci0000:00/0000:00:14.0/usb1/1-3";
        add_tty(acm / "1-3:1.0", "ttyACM0", "../../../../../../bus/usb/drivers/cdc_acm");
        write(acm / "speed", "480\n");
        write(acm / "idVendor", "2341\n");
        // An on-board port with no USB device above it, so its usb_speed comes back empty.
        add_tty(root_ / "sys/devices/platform/serial8250", "ttyS0", "../../../bus/platform/drivers/serial8250");
        // A class entry with no device link, which the lookup takes for a tty that is not
        // hardware.
        fs::create_directories(root_ / "sys/class/tty/ttyp0");
        fs::create_directories(root_ / "dev");
        write(root_ / "dev/ttyUSB0", "");
        // A relative link in dev, as a udev rule would make; the lookup must follow it to the tty
        // named ttyUSB0.
        fs::create_symlink("ttyUSB0", root_ / "dev/kelvara-bus");
    }

    // Removing the tree keeps one test's files and links out of the next.
    void TearDown() override { fs::remove_all(root_); }

    static void write(const fs::path& path, const std::string& text)
    {
        fs::create_directories(path.parent_path());
        // An empty text still creates the file, as the dev/ttyUSB0 entry needs.
        std::ofstream(path) << text;
    }

    // The device folder with its driver link, and the tty class entry linking to it.
    void add_tty(const fs::path& device_dir, const std::string& tty, const std::string& driver)
    {
        fs::create_directories(device_dir);
        fs::create_directories(root_ / "sys/bus");
        // In each case, the expected driver name is the last component of this link's target.
        fs::create_symlink(driver, device_dir / "driver");
        const fs::path entry = root_ / "sys/class/tty" / tty;
        fs::create_directories(entry);
        // The link is made relative to the class entry, so it resolves inside the fake root and
        // not against the real sysfs.
        fs::create_symlink(fs::relative(device_dir, entry), entry / "device");
    }

    fs::path root_;
};

TEST_F(FakeSysfs, DriverAndUsbSpeedOfEachKindOfPort)
{
    // ttyS9 has no class entry, so all its fields are empty. ttyp0 has one but is not hardware.
    struct Case {
        const char* device;
        const char* tty;
        bool hardware;
        const char* driver;
        const char* speed;
    } cases[] = {
        {"/dev/ttyUSB0", "ttyUSB0", true, "ftdi_sio", "12"},
        {"/dev/kelvara-bus", "ttyUSB0", true, "ftdi_sio", "12"},  // a udev link to it
        {"/dev/ttyACM0", "ttyACM0", true, "cdc_acm", "480"},
        {"/dev/ttyS0", "ttyS0", true, "serial8250", ""},
        {"/dev/ttyp0", "ttyp0", false, "", ""},
        {"/dev/ttyS9", "", false, "", ""},
    };
    for (const Case& c : cases) {
        // root_ stands in for the real root, so the lookup reads only the fake tree.
        const AdapterDriver found = find_adapter_driver(c.device, root_);
        EXPECT_EQ(found.tty, c.tty) << c.device;
        EXPECT_EQ(found.hardware, c.hardware) << c.device;
        EXPECT_EQ(found.driver, c.driver) << c.device;
        EXPECT_EQ(found.usb_speed, c.speed) << c.device;
    }
}

TEST_F(FakeSysfs, TheDriverLineNamesWhatWasFound)
{
    struct Case {
        const char* device;
        const char* line;
    } cases[] = {
        {"/dev/ttyUSB0", "   driver ftdi_sio, on USB at 12 Mbit/s (full speed)\n"},
        {"/dev/ttyACM0", "   driver cdc_acm, on USB at 480 Mbit/s (high speed)\n"},
        {"/dev/ttyS0", "   driver serial8250, not on USB\n"},
        {"/dev/ttyp0", "   ttyp0 is no hardware port\n"},
        {"/dev/ttyS9", "   driver unknown: sysfs has no tty of that name\n"},
    };
    // A default-constructed timing stands for a port that refused the modem-line calls: the report
    // says "not measured" and stops after the driver line.
    AdapterTiming refused;  // only the lines up to the driver's
    for (const Case& c : cases) {
        std::ostringstream out;
        // 3 is the COM number the report heading uses.
        report_adapter(3, c.device, find_adapter_driver(c.device, root_), refused, out);
        EXPECT_EQ(out.str(), std::string("3. Serial adapter: not measured\n") + c.line +
                                 "   the port refuses the modem-line calls\n")
            << c.device;
    }
}

class SimulatedAdapter : public test::ProbeOnSimPort {
protected:
    // The adapter is timed on a powered bus against the pause clock, so the figures are exact. The
    // empty AdapterDriver leaves the "a simulated port" line to come from the device.
    static std::string examine(const char* device)
    {
        const AdapterTiming timing = time_adapter_of(device);
        std::ostringstream out;
        report_adapter(3, device, AdapterDriver{}, timing, out);
        return out.str();
    }
};

TEST_F(SimulatedAdapter, FastAdapterFitsTheWaits)
{
    // 4397 calls at under 0.001 ms each, plus 550 ms of pauses, come to about 0.55 s.
    EXPECT_EQ(examine("sim:21.5,22"),
              "3. Serial adapter: ok\n"
              "   a simulated port\n"
              "   a line call takes under 0.001 ms\n"
              "   CTS follows DTR at once\n"
              "   a sweep of sensors 1 to 8 takes about 0.55 s (4397 line calls and 550 ms of pauses)\n"
              "   A request to kvserver, which may wait for the sweep under way and its own, is answered within "
              "the 5 s kvquery, kvpage and kvmqtt wait.\n");
}

TEST_F(SimulatedAdapter, HighSpeedAdapterStillFits)
{
    // 4397 × 0.125 ms is about 550 ms, which with the 550 ms of pauses gives about 1.10 s.
    EXPECT_EQ(examine("sim:21.5/call=0.125"),
              "3. Serial adapter: ok\n"
              "   a simulated port\n"
              "   a line call takes 0.125 ms\n"
              "   CTS follows DTR at once\n"
              "   a sweep of sensors 1 to 8 takes about 1.10 s (4397 line calls and 550 ms of pauses)\n"
              "   A request to kvserver, which may wait for the sweep under way and its own, is answered within "
              "the 5 s kvquery, kvpage and kvmqtt wait.\n");
}

TEST_F(SimulatedAdapter, SlowAdapterNamesTheWaitsToRaise)
{
    // 4397 × 1 ms + 550 ms = 4947 ms, about 4.95 s per sweep. A sweep under way plus the request's
    // own is about 9.9 s, over the 5 s wait, hence the advice to raise it to 10 s.
    EXPECT_EQ(examine("sim:21.5/call=1"),
              "3. Serial adapter: slow\n"
              "   a simulated port\n"
              "   a line call takes 1.000 ms\n"
              "   CTS follows DTR at once\n"
              "   a sweep of sensors 1 to 8 takes about 4.95 s (4397 line calls and 550 ms of pauses)\n"
              "   A request to kvserver may wait for the sweep under way and its own, 9.9 s: longer than the 5 s "
              "kvquery, kvpage and kvmqtt wait by default.\n"
              "   Raise the wait to 10 s: kvquery -wait 10, and client_wait = 10 in [server] of the station's "
              "kelvara.toml for kvpage and kvmqtt.\n");
}

TEST_F(SimulatedAdapter, LaggingCtsCannotBitBangTheBus)
{
    // A 3 ms lag with 1 ms calls fails the adapter, and no sweep line or wait advice follows.
    EXPECT_EQ(examine("sim:21.5/call=1/cts-lag=3"),
              "3. Serial adapter: FAILED\n"
              "   a simulated port\n"
              "   a line call takes 1.000 ms\n"
              "   CTS follows DTR only after 3.0 ms: the driver answers from a modem status it received earlier\n"
              "   This adapter cannot bit-bang the bus reliably: the bus reads SDA back at once after driving it. "
              "Use a serial port on the main board, or an adapter whose CTS follows at once.\n");
}

TEST_F(SimulatedAdapter, ALagShorterThanACallIsNoLag)
{
    // A 1 ms lag with 1 ms calls is still reported as CTS following at once.
    const std::string report = examine("sim:21.5/call=1/cts-lag=1");
    EXPECT_NE(report.find("   CTS follows DTR at once\n"), std::string::npos) << report;
}

TEST_F(SimulatedAdapter, SdaHeldLowIsNotMeasured)
{
    // With SDA held low the CTS check cannot run, so the adapter is reported as not measured.
    const std::string report = examine("sim:hold/call=1");
    EXPECT_NE(report.find("3. Serial adapter: not measured\n"), std::string::npos) << report;
    EXPECT_NE(report.find("   SDA reads low with the lines released: CTS not measured\n"), std::string::npos) << report;
}

// The figure the prediction rests on, counted on a simulated bus of eight chips.
TEST_F(SimulatedAdapter, ASweepOfEightChipsMakesTheLineCallsThePredictionCounts)
{
    // With call=1, each line call adds 1000 us to the pause clock, next to the bus's own pauses.
    const LineDevice com3_device{"sim:1,2,3,4,5,6,7,8/call=1"};
    const long long before = paused_us_total();
    sweep_sensors(com3_device, 1, 8);
    // 550000 us of pauses plus 4397 calls at 1000 us each, the counts behind the prediction.
    EXPECT_EQ(paused_us_total() - before, 550000 + 4397 * 1000);
    // The call time is given in units where 1 ms is 1000000: 550 + 4397 × 1 = 4947 ms.
    EXPECT_EQ(predicted_sweep_ms(1000000), 4947);
    // 550 + 4397 × 0.125 ≈ 1099.6, reported as 1100 ms.
    EXPECT_EQ(predicted_sweep_ms(125000), 1100);
}

}  // namespace
}  // namespace kelvara
