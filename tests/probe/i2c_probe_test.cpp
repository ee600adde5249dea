// The probe on a simulated I2C adapter: every step's lines for chips in
// one-shot and continuous mode, an address a kernel driver owns and an
// empty one, and its verdicts.

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "probe/bus_probe.h"
#include "sensorbus/sim_i2c.h"
#include "tests/support/config_of.h"
#include "tests/support/no_pauses.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

// Each test gets the probe's full output for a simulated adapter named by its device string, and
// the exit status through a reference.
class ProbeOnSimAdapter : public test::WithoutPauses {
protected:
    // The same config goes to resolve_com_device and to run_probe, so the file's sensor settings
    // shape both the device and the report.
    static std::string probe(const char* device, int& status, const StationConfig& config = {})
    {
        std::ostringstream out;
        ProbeSetup setup{test::temp_dir()};
        status = run_probe(resolve_com_device(3, device, config), out, setup, config);
        return out.str();
    }
};

TEST_F(ProbeOnSimAdapter, EveryStepOfAnAdapter)
{
    // Naming sensor 3 a ds1631 at 11 bits is why its scan line shows "11 bits" and its timing is
    // set against the data sheet's 375 ms.
    const StationConfig config = test::config_of("[[sensor]]\nnumber = 3\nchip = \"ds1631\"\nresolution = 11\n");
    // Entries are sensors 1 to 8 in order. Per the expected text, "busy" stands for an address a
    // kernel driver owns, entries past the fourth are absent, and transfer=0.5 is reported as 500
    // us per transfer.
    const char* device = "i2c-sim:ds1621.oneshot=21.5@600,busy,ds1631.11.oneshot=20@750,22/transfer=0.5";
    // Starts at -1, a value neither expected status takes, so a probe that never set it would fail
    // the check.
    int status = -1;
    const std::string out = probe(device, status, config);
    EXPECT_EQ(status, PROBE_OK) << out;
    // Compared in full, so the order, wording and spacing of every step's lines are all fixed by
    // this text.
    const std::string expected = std::string("Kelvara bus probe on COM3\n1. Device: ") + device +
                                 ", from KELVARA_COM3: ok\n"
                                 "2. Open for exclusive use: ok\n"
                                 "3. Adapter: the simulated adapter: ok\n"
                                 "   plain I2C with repeated starts (I2C_RDWR)\n"
                                 "   time per transfer: 500 us\n"
                                 "4. Scan of the eight addresses: 3 chips answer\n"
                                 "   sensor 1 at 0x90: one-shot, TH 15.0 C, 59.0 F, TL 10.0 C, 50.0 F, EEPROM idle\n"
                                 "   sensor 2 at 0x92: a kernel driver owns the address (code -18)\n"
                                 "     The kernel's ds1621 driver owns this chip: read it with kind = \"hwmon\" in "
                                 "[bus] of kelvara.toml, or unbind the driver (as root: echo N-0049 > "
                                 "/sys/bus/i2c/drivers/ds1621/unbind, N the adapter's number).\n"
                                 "   sensor 3 at 0x94: one-shot, 11 bits, TH 15.0 C, 59.0 F, TL 10.0 C, 50.0 F, EEPROM "
                                 "idle\n"
                                 "   sensor 4 at 0x96: continuous, TH 15.0 C, 59.0 F, TL 10.0 C, 50.0 F, EEPROM idle\n"
                                 "   sensor 5 at 0x98: no acknowledge of its address (code -13)\n"
                                 "   sensor 6 at 0x9A: no acknowledge of its address (code -13)\n"
                                 "   sensor 7 at 0x9C: no acknowledge of its address (code -13)\n"
                                 "   sensor 8 at 0x9E: no acknowledge of its address (code -13)\n"
                                 "5. Conversion time, DONE polled every 1 ms:\n"
                                 "   sensor 1 at 0x90: 601 ms (the data sheet's 1000 ms)\n"
                                 "   sensor 3 at 0x94: 376 ms (the data sheet's 375 ms)\n"
                                 "   sensor 4 at 0x96: continuous mode, not timed: the station sets one-shot mode at "
                                 "its first sweep\n"
                                 "Verdict: the adapter works and 3 chips answer (sensors 1, 3, 4); a kernel driver "
                                 "owns sensor 2 (step 4).\n";
    EXPECT_EQ(out, expected);
    // The probe wrote no EEPROM.
    for (int n : {1, 3, 4}) {
        // The simulated chip's state is looked up by the same device string and sensor number.
        SimI2CChipState state;
        ASSERT_TRUE(sim_i2c_chip_state(device, n, state));
        // A count above zero would mean the probe changed a chip's stored thresholds or
        // configuration.
        EXPECT_EQ(state.eeprom_writes, 0) << n;
    }
}

// A chip whose thermostat the file sets shows TOUT's level and the flags,
// and a line when it holds other values than the file's; the others as before.
TEST_F(ProbeOnSimAdapter, ThermostatAgainstTheFile)
{
    // Sensor 1's high 30.2 and low 20, less its offset 1, are reported as TH 29.0 C and TL 19.0 C.
    // Sensor 2's low 10, high 15 and low polarity match what its chip already holds, so it gets no
    // extra line. Sensor 3 sets no thermostat, so its scan line shows neither TOUT nor the flags.
    const StationConfig config =
        test::config_of("[[sensor]]\nnumber = 1\noffset = 1\nthermostat = true\nlow = 20\nhigh = 30.2\n"
                        "[[sensor]]\nnumber = 2\nthermostat = true\nlow = 10\nhigh = 15\npolarity = \"low\"\n"
                        "[[sensor]]\nnumber = 3\nlow = 20\nhigh = 30\n");
    // Three answering chips for sensors 1 to 3, leaving sensor 4 unanswered, where the expected
    // block ends.
    const char* device = "i2c-sim:ds1621.oneshot=21.5,ds1621.oneshot=22,ds1621.oneshot=23";
    int status = -1;
    const std::string out = probe(device, status, config);
    EXPECT_EQ(status, PROBE_OK) << out;
    const std::string scan = "   sensor 1 at 0x90: one-shot, TH 15.0 C, 59.0 F, TL 10.0 C, 50.0 F, EEPROM idle, TOUT "
                             "active low, THF clear, TLF clear\n"
                             "     kelvara.toml sets TH 29.0 C, 84.2 F, TL 19.0 C, 66.2 F, TOUT active high: "
                             "kvserver writes them at its first reading of 0 to 70 C.\n"
                             "   sensor 2 at 0x92: one-shot, TH 15.0 C, 59.0 F, TL 10.0 C, 50.0 F, EEPROM idle, TOUT "
                             "active low, THF clear, TLF clear\n"
                             "   sensor 3 at 0x94: one-shot, TH 15.0 C, 59.0 F, TL 10.0 C, 50.0 F, EEPROM idle\n"
                             "   sensor 4 at 0x96: no acknowledge";
    // The block only has to appear somewhere in the output, and it stops at "no acknowledge", so
    // the error code after it is not checked.
    EXPECT_NE(out.find(scan), std::string::npos) << out;
}

TEST_F(ProbeOnSimAdapter, Verdicts)
{
    // In order: an empty adapter fails, two kernel-owned addresses fail with both named, a skipped
    // first entry leaves sensor 2 as the only chip and passes, and an unknown smbus value fails at
    // the open.
    const struct {
        const char* device;
        int status;
        const char* verdict;
    } cases[] = {
        {"i2c-sim:", PROBE_FAILED,
         "Verdict: the adapter works but no chip answers: check the chips' power, wiring and address pins.\n"},
        {"i2c-sim:busy,busy", PROBE_FAILED,
         "Verdict: the adapter works but no chip answers; a kernel driver owns sensors 1, 2 (step 4).\n"},
        {"i2c-sim:-,20/smbus=word", PROBE_OK, "Verdict: the adapter works and 1 chip answers (sensor 2).\n"},
        {"i2c-sim:20/smbus=nonsense", PROBE_FAILED, "Verdict: COM3 cannot be opened: No such file or directory.\n"},
    };
    for (const auto& c : cases) {
        int status = -1;
        const std::string out = probe(c.device, status);
        EXPECT_EQ(status, c.status) << out;
        // The slice runs from the last "Verdict:" to the end, trailing newline included, which is
        // why each expected verdict ends in "\n".
        EXPECT_EQ(out.substr(out.rfind("Verdict:")), c.verdict) << out;
    }
}

}  // namespace
}  // namespace kelvara
