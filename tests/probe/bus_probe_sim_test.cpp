// The probe on simulated buses: the chips answer at the line level, so the
// probe's line checks and scan run as they do against hardware.

#include <cerrno>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "probe/bus_probe.h"
#include "tests/support/forwarding_line_driver.h"
#include "sensorbus/line_access.h"
#include "sensorbus/sim_lines.h"
#include "sensorbus/serial_line_port.h"
#include "tests/probe/probe_sim.h"
#include "tests/support/port_holder.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

// test::ProbeOnSimPort supplies probe(), which returns the report and sets status. The two helpers
// let a test check single lines instead of the whole text.
class ProbeOnSimBus : public test::ProbeOnSimPort {
protected:
    static bool has_line(const std::string& output, const std::string& line)
    {
        // The leading newline lets the first line match. The newline required after line makes it
        // match whole lines only, so "b" is found in "\na\nb\n" but not in "\nab\n".
        return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
    }

    static std::string last_line(const std::string& output)
    {
        // Drops the final newline. When no other newline is left, rfind gives npos and npos + 1
        // wraps to 0, so the whole trimmed text comes back.
        std::string trimmed = output.substr(0, output.size() - 1);
        return trimmed.substr(trimmed.rfind('\n') + 1);
    }
};

TEST_F(ProbeOnSimBus, ReportsEveryStepForAChipAnAbsentAddressAndANakChip)
{
    int status = -1;
    // One entry for each sensor from 1 up: 21.5 is a chip reading 21.5 C, - is an empty address,
    // and nak acknowledges its address but not a data byte. Addresses left without an entry are
    // absent.
    std::string output = probe("sim:21.5,-,nak", status);
    EXPECT_EQ(status, PROBE_OK);
    // 21.5 C is 21.5 × 9/5 + 32 = 70.7 F. At under 0.001 ms per call, the 4397 calls add almost
    // nothing to the 550 ms of pauses, which gives about 0.55 s.
    EXPECT_EQ(output,
              "Kelvara bus probe on COM3\n"
              "1. Device: sim:21.5,-,nak, from KELVARA_COM3: ok\n"
              "2. Open for exclusive use: ok\n"
              "3. Serial adapter: ok\n"
              "   a simulated port\n"
              "   a line call takes under 0.001 ms\n"
              "   CTS follows DTR at once\n"
              "   a sweep of sensors 1 to 8 takes about 0.55 s (4397 line calls and 550 ms of pauses)\n"
              "   A request to kvserver, which may wait for the sweep under way and its own, is answered within "
              "the 5 s kvquery, kvpage and kvmqtt wait.\n"
              "4. Lines with the break on: ok\n"
              "   lines released: SDA reads high\n"
              "   DTR pulls SDA low: SDA reads low\n"
              "   DTR releases SDA: SDA reads high\n"
              "5. Scan of the eight addresses after clearing the bus: 1 chip answers\n"
              "   sensor 1 at 0x90: present, 21.5 C, 70.7 F\n"
              "   sensor 2 at 0x92: absent\n"
              "   sensor 3 at 0x94: acknowledges its address but not a data byte (code -12)\n"
              "   sensor 4 at 0x96: absent\n"
              "   sensor 5 at 0x98: absent\n"
              "   sensor 6 at 0x9A: absent\n"
              "   sensor 7 at 0x9C: absent\n"
              "   sensor 8 at 0x9E: absent\n"
              "6. Conversion time after power-up, DONE polled every 10 ms:\n"
              "   sensor 1 at 0x90: done by the first poll, under 10 ms\n"
              "Verdict: the port works and 1 chip answers (sensor 1).\n");
}

// The adapter's step on a slow adapter and on one whose CTS lags: the whole
// report, the verdict last. (The fast one is the report above.)
TEST_F(ProbeOnSimBus, SlowAdapterIsToldToRaiseTheWaitsAndALaggingOneToBeReplaced)
{
    int status = -1;
    // call=1 makes each line call take 1 ms: 4397 ms plus 550 ms is about 4.95 s. Waiting for the
    // sweep already under way and then its own doubles that to 9.9 s, which is over the 5 s wait.
    // The adapter is slow but works, so the status stays PROBE_OK.
    EXPECT_EQ(probe("sim:21.5/call=1", status),
              "Kelvara bus probe on COM3\n"
              "1. Device: sim:21.5/call=1, from KELVARA_COM3: ok\n"
              "2. Open for exclusive use: ok\n"
              "3. Serial adapter: slow\n"
              "   a simulated port\n"
              "   a line call takes 1.000 ms\n"
              "   CTS follows DTR at once\n"
              "   a sweep of sensors 1 to 8 takes about 4.95 s (4397 line calls and 550 ms of pauses)\n"
              "   A request to kvserver may wait for the sweep under way and its own, 9.9 s: longer than the 5 s "
              "kvquery, kvpage and kvmqtt wait by default.\n"
              "   Raise the wait to 10 s: kvquery -wait 10, and client_wait = 10 in [server] of the station's "
              "kelvara.toml for kvpage and kvmqtt.\n"
              "4. Lines with the break on: ok\n"
              "   lines released: SDA reads high\n"
              "   DTR pulls SDA low: SDA reads low\n"
              "   DTR releases SDA: SDA reads high\n"
              "5. Scan of the eight addresses after clearing the bus: 1 chip answers\n"
              "   sensor 1 at 0x90: present, 21.5 C, 70.7 F\n"
              "   sensor 2 at 0x92: absent\n"
              "   sensor 3 at 0x94: absent\n"
              "   sensor 4 at 0x96: absent\n"
              "   sensor 5 at 0x98: absent\n"
              "   sensor 6 at 0x9A: absent\n"
              "   sensor 7 at 0x9C: absent\n"
              "   sensor 8 at 0x9E: absent\n"
              "6. Conversion time after power-up, DONE polled every 10 ms:\n"
              "   sensor 1 at 0x90: done by the first poll, under 10 ms\n"
              "Verdict: the port works and 1 chip answers (sensor 1), but a sweep outlasts the clients' wait: "
              "raise it as step 3 says.\n");
    EXPECT_EQ(status, PROBE_OK);

    // cts-lag=2 delays CTS by 2 ms after DTR. Step 4 therefore still reads SDA high after DTR
    // pulls it low, the scan is skipped, and the probe fails.
    EXPECT_EQ(probe("sim:21.5/call=0.125/cts-lag=2", status),
              "Kelvara bus probe on COM3\n"
              "1. Device: sim:21.5/call=0.125/cts-lag=2, from KELVARA_COM3: ok\n"
              "2. Open for exclusive use: ok\n"
              "3. Serial adapter: FAILED\n"
              "   a simulated port\n"
              "   a line call takes 0.125 ms\n"
              "   CTS follows DTR only after 2.0 ms: the driver answers from a modem status it received earlier\n"
              "   This adapter cannot bit-bang the bus reliably: the bus reads SDA back at once after driving it. "
              "Use a serial port on the main board, or an adapter whose CTS follows at once.\n"
              "4. Lines with the break on: FAILED\n"
              "   lines released: SDA reads high\n"
              "   DTR pulls SDA low: SDA reads high\n"
              "   DTR releases SDA: SDA reads high\n"
              "   SDA does not follow DTR at once: the adapter's CTS lags (step 3).\n"
              "5. Scan: skipped, the lines do not work\n"
              "Verdict: the serial adapter's CTS lags DTR by 2.0 ms: it cannot bit-bang this bus.\n");
    EXPECT_EQ(status, PROBE_FAILED);
}

// The sleep hook makes the pauses the chips' time, so the times are exact.
TEST_F(ProbeOnSimBus, TimesEachChipsConversionAndRecommendsTheWaitWhenTheSweepReadsTooEarly)
{
    int status = -1;
    // @ sets a chip's conversion time in ms. Polls come every 10 ms, so 101 is first seen done at
    // 110, while 150 and 100 land exactly on a poll. 5000 is still not done when polling stops at
    // 1500. Sensor 1 (750 ms) is read at 400 and sensor 8 (100 ms) at 50, so both read 0.0 C.
    std::string output = probe("sim:21.5@750,-,nak,22,23@5000,24@150,25@101,26@100", status);
    EXPECT_EQ(status, PROBE_OK);
    const std::string step4 = "5. Scan of the eight addresses after clearing the bus: 6 chips answer\n"
                              "   sensor 1 at 0x90: present, 0.0 C, 32.0 F\n";
    const std::string rest =
        "   sensor 8 at 0x9E: present, 0.0 C, 32.0 F\n"  // read 50 ms after its start
        "6. Conversion time after power-up, DONE polled every 10 ms:\n"
        "   sensor 1 at 0x90: 750 ms, longer than the 400 ms the sweep waits before reading it\n"
        "   sensor 4 at 0x96: done by the first poll, under 10 ms\n"
        "   sensor 5 at 0x98: not done after 1500 ms, longer than the 200 ms the sweep waits before reading it\n"
        "   sensor 6 at 0x9A: 150 ms\n"
        "   sensor 7 at 0x9C: 110 ms, longer than the 100 ms the sweep waits before reading it\n"
        "   sensor 8 at 0x9E: 100 ms, longer than the 50 ms the sweep waits before reading it\n"
        "   The sweep reads sensors 1, 5, 7, 8 before their conversion is done: readings of 0.0 C, or stale "
        "readings.\n"
        "   Set KELVARA_AWAIT_CONVERSION=1 for kvserver and kvpage: the sweep then waits for each chip.\n"
        "Verdict: the port works and 6 chips answer (sensors 1, 4, 5, 6, 7, 8).\n";
    // Only the start of step 5 and the tail from sensor 8 on are pinned down; the sensor lines in
    // between are left unchecked.
    EXPECT_NE(output.find(step4), std::string::npos) << output;
    ASSERT_GE(output.size(), rest.size());
    EXPECT_EQ(output.substr(output.size() - rest.size()), rest) << output;

    // One chip too slow, one in time: the singular, and no advice without a late chip.
    output = probe("sim:21.5@450,22@300", status);
    EXPECT_TRUE(
        has_line(output, "   sensor 1 at 0x90: 450 ms, longer than the 400 ms the sweep waits before reading it"))
        << output;
    EXPECT_TRUE(has_line(output, "   sensor 2 at 0x92: 300 ms")) << output;
    EXPECT_TRUE(has_line(output, "   The sweep reads sensor 1 before its conversion is done: readings of 0.0 C, or "
                                 "stale readings."))
        << output;
    // 400 equals the wait and is not "longer than" it, so no chip is late and no advice about
    // KELVARA_AWAIT_CONVERSION is given.
    output = probe("sim:21.5@400,22@350", status);
    EXPECT_TRUE(has_line(output, "   sensor 1 at 0x90: 400 ms")) << output;
    EXPECT_EQ(output.find("KELVARA_AWAIT_CONVERSION"), std::string::npos) << output;
}

// A DS1621 that takes the Start Convert but drops off the bus when asked for
// its temperature. In front of the simulated bus it reads the master's bytes
// off the wire; from the Read Temperature command (0xAA) sent to its address
// until the next stop, a released SDA reads high, as if no chip pulled it low.
class ChipFailingItsReading : public ForwardingLineDriver {
public:
    // Sensor n answers at 0x90 + 2(n − 1), so sensor 2 is 0x92. Every call goes on to the
    // simulated driver, and this object only watches it.
    explicit ChipFailingItsReading(int sensor)
        : ForwardingLineDriver("flaky:", sim_line_driver()), address_(0x90 + 2 * (sensor - 1))
    {
    }

protected:
    // DTR drives SDA and RTS drives SCL. SDA falling while SCL is high is a start, and SDA rising
    // while SCL is high is a stop. sda_ is updated only after these checks, so they compare
    // against the previous level. A repeated start resets the count but leaves failing_ set.
    void observe(LineCall call, bool on) override
    {
        if (call == LineCall::dtr) {
            if (scl_ && sda_ && !on)
                bits_ = 0;  // a start: the address byte follows
            else if (scl_ && !sda_ && on)
                failing_ = false;  // a stop
            sda_ = on;
        }
        else if (call == LineCall::rts) {
            // A rising SCL samples SDA. scl_ is still low at that point, which is what marks the
            // edge.
            if (on && !scl_)
                clock_in();
            scl_ = on;
        }
    }

    // Only where the master has released SDA: its own low level stays low.
    CtsLevel filter_cts(CtsLevel level) override
    {
        // A failed line level passes through unchanged.
        return failing_ && sda_ && level != CtsLevel::failed ? CtsLevel::on : level;
    }

private:
    // A bit the master drives: bits 1 to 8 are the address, 9 its
    // acknowledge, 10 to 17 the first data byte.
    void clock_in()
    {
        // The count starts from 0 at each start. Bits are shifted in most significant first, and
        // the acknowledge bit, number 9, is skipped.
        ++bits_;
        const int bit = sda_ ? 1 : 0;
        if (bits_ <= 8)
            address_byte_ = (bits_ == 1 ? 0 : address_byte_ << 1) | bit;
        else if (bits_ >= 10 && bits_ <= 17)
            command_ = (bits_ == 10 ? 0 : command_ << 1) | bit;
        // The whole address byte is compared, direction bit included, so only 0x92 matches and not
        // 0x93. The failure lasts from this bit until the next stop.
        if (bits_ == 17 && address_byte_ == address_ && command_ == 0xAA)
            failing_ = true;
    }

    const int address_;
    // The idle bus has both lines high.
    bool sda_ = true;
    bool scl_ = true;
    int bits_ = 0;
    int address_byte_ = 0;
    int command_ = 0;
    bool failing_ = false;
};

TEST_F(ProbeOnSimBus, AChipWhoseReadingFailsAfterItsConversionIsNamedAsSuch)
{
    ChipFailingItsReading flaky(2);
    int status = -1;
    // Sensor 2 is the one that fails. The arguments are the device, status, port 3 and the driver
    // in front of the simulated bus.
    const std::string output = probe("flaky:sim:21.5,22,23", status, 3, &flaky);
    EXPECT_EQ(status, PROBE_OK) << output;
    EXPECT_TRUE(has_line(output, "5. Scan of the eight addresses after clearing the bus: 2 chips answer")) << output;
    EXPECT_TRUE(has_line(output, "   sensor 1 at 0x90: present, 21.5 C, 70.7 F")) << output;
    EXPECT_TRUE(has_line(output, "   sensor 2 at 0x92: present, but its reading failed: "
                                 "no acknowledge of a data byte (code -12)"))
        << output;
    EXPECT_TRUE(has_line(output, "   sensor 3 at 0x94: present, 23.0 C, 73.4 F")) << output;
    EXPECT_EQ(last_line(output), "Verdict: the port works and 2 chips answer (sensors 1, 3).");
}

// Each case runs the probe, checks the status, the listed lines and the verdict, then opens the
// port again.
TEST_F(ProbeOnSimBus, BusesTable)
{
    struct Case {
        const char* device;
        int status;
        std::vector<std::string> lines;  // each must appear as a whole line
        std::string verdict;
    } cases[] = {
        {"sim:",
         PROBE_FAILED,
         {"4. Lines with the break on: ok", "5. Scan of the eight addresses after clearing the bus: no chip answers",
          "   sensor 8 at 0x9E: absent"},
         "Verdict: the port works but no chip answers: check the chips' power, wiring and address pins."},
        {"sim:-",
         PROBE_FAILED,
         {"6. Conversion time after power-up: no chip to time"},
         "Verdict: the port works but no chip answers: check the chips' power, wiring and address pins."},
        {"sim:-25,-,-,-,-,-,-0.5,125",
         PROBE_OK,
         {"   sensor 1 at 0x90: present, -25.0 C, -13.0 F", "   sensor 7 at 0x9C: present, -0.5 C, 31.1 F",
          "   sensor 8 at 0x9E: present, 125.0 C, 257.0 F", "   sensor 2 at 0x92: absent"},
         "Verdict: the port works and 3 chips answer (sensors 1, 7, 8)."},
        {"sim:0,0",  // 0 C is a reading, not a failure
         PROBE_OK,
         {"   sensor 1 at 0x90: present, 0.0 C, 32.0 F", "   sensor 2 at 0x92: present, 0.0 C, 32.0 F"},
         "Verdict: the port works and 2 chips answer (sensors 1, 2)."},
        {"sim:nak,nak",  // acknowledging an address is not answering
         PROBE_FAILED,
         {"   sensor 1 at 0x90: acknowledges its address but not a data byte (code -12)",
          "5. Scan of the eight addresses after clearing the bus: no chip answers"},
         "Verdict: the port works but no chip answers: check the chips' power, wiring and address pins."},
        {"sim:21.5,hold",
         PROBE_FAILED,
         {"4. Lines with the break on: FAILED", "   lines released: SDA reads low",
          "   Something holds SDA low: a chip, a short, or a missing pull-up; while it does, every transfer fails "
          "with code -11 (bus busy).",
          "5. Scan: skipped, SDA still reads low after the bus was cleared"},
         "Verdict: SDA is held low, so no chip can answer."},
        {"sim:21.5,bogus",
         PROBE_FAILED,
         {"2. Open for exclusive use: FAILED", "   sim:21.5,bogus: No such file or directory",
          "   A simulated port is sim: followed by up to eight comma-separated entries, each a temperature, -, nak "
          "or hold: check KELVARA_COM3."},
         "Verdict: COM3 cannot be opened: no such device."},
    };
    for (const Case& c : cases) {
        int status = -1;
        std::string output = probe(c.device, status);
        EXPECT_EQ(status, c.status) << c.device << "\n" << output;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(has_line(output, line)) << c.device << ": missing\n" << line << "\nin\n" << output;
        EXPECT_EQ(last_line(output), c.verdict) << c.device;

        // Whatever happened, the probe let go of the port.
        SerialLinePort again(LineDevice{c.device});
        EXPECT_NE(again.last_open_errno(), EBUSY) << c.device << ": the probe kept the port";
    }
}

TEST_F(ProbeOnSimBus, PortNumberOutsideOneToFourIsNotOpened)
{
    // 0, 5 and -1 each lie outside 1 to 4. The probe fails before step 2, so nothing is opened.
    for (int com : {0, 5, -1}) {
        int status = -1;
        std::string output = probe("sim:21.5", status, com);
        EXPECT_EQ(status, PROBE_FAILED) << com;
        EXPECT_TRUE(has_line(output, "   COM" + std::to_string(com) + " is not a port: use 1 to 4.")) << output;
        EXPECT_EQ(output.find("2. Open"), std::string::npos) << output;
    }
}

TEST_F(ProbeOnSimBus, DeviceDescriptionSaysWhereTheNameCameFrom)
{
    // Only the names are described here: no device is opened.
    struct Case {
        int com;
        const char* value;  // nullptr: unset
        const char* description;
    } cases[] = {
        {2, "sim:21.5", "sim:21.5, from KELVARA_COM2"},
        {2, "/dev/ttyUSB0", "/dev/ttyUSB0, from KELVARA_COM2"},
        {2, nullptr, "/dev/ttyS1, the default for COM2 (KELVARA_COM2 is not set)"},
        {4, "", "/dev/ttyS3, the default for COM4 (KELVARA_COM4 is not set)"},
        {1, nullptr, "/dev/ttyS0, the default for COM1 (KELVARA_COM1 is not set)"},
        {5, "sim:", ""},
    };
    for (const Case& c : cases) {
        // The station config is empty, so only the environment value counts. A null value and an
        // empty one are both reported as not set, and the default for COM n is /dev/ttyS(n − 1).
        // COM5 gets an empty description.
        EXPECT_EQ(describe_com_device(resolve_com_device(c.com, c.value, StationConfig{})), c.description) << c.com;
    }
}

TEST_F(ProbeOnSimBus, PortHeldByAnotherProcess)
{
    // The holder opens the port in a child process and keeps it open until release().
    test::PortHolder holder("sim:21.5");
    ASSERT_TRUE(holder.holding()) << "the child could not open the port";
    int status = -1;
    std::string output = probe("sim:21.5", status);
    // The port is released before the checks run, so a failed check cannot leave it held for the
    // second probe.
    holder.release();

    EXPECT_EQ(status, PROBE_FAILED);
    EXPECT_TRUE(has_line(output, "2. Open for exclusive use: FAILED")) << output;
    EXPECT_TRUE(has_line(output, "   sim:21.5: Device or resource busy")) << output;
    EXPECT_TRUE(has_line(output, "   Another program holds the port, usually kvserver (or kvpage while it reads): "
                                 "stop it, or probe another port."))
        << output;
    EXPECT_EQ(last_line(output), "Verdict: COM3 cannot be opened: held by another program.");

    // Once the other program is gone, the same port probes fine.
    output = probe("sim:21.5", status);
    EXPECT_EQ(status, PROBE_OK) << output;
}

}  // namespace
}  // namespace kelvara
