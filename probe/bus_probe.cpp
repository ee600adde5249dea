#include "probe/bus_probe.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>

#include "common/com_port.h"
#include "common/status_text.h"
#include "common/temperature.h"
#include "probe/i2c_probe.h"
#include "probe/probe_texts.h"
#include "sensorbus/sim_i2c.h"
#include "sensorbus/bus_clock.h"
#include "sensorbus/ds1621.h"
#include "sensorbus/sensor_sweep.h"
#include "sensorbus/line_access.h"
#include "sensorbus/sim_lines.h"

namespace kelvara {

namespace {

using namespace probe_texts;

// What the bus lines did with the break on.
enum class LineResult { ok, held_low, not_following, no_lines };

// Long enough without the break for the chips to lose their state, as they
// do between two sweeps.
constexpr int POWER_OFF_MS = 100;

int verdict(std::ostream& out, int status, const std::string& text)
{
    out << "Verdict: " << text << "\n";
    return status;
}

// Step 4: both lines released, then SDA driven low by DTR and released
// again, each time read back through CTS. Writes the details to out.
LineResult check_lines(I2CBus& bus, std::ostream& out)
{
    auto level = [](int sda) { return sda != 0 ? "high" : "low"; };

    int released = bus.sense_sda();
    if (released < 0) {
        out << "   the port refuses the modem-status call (code " << released << ")\n";
        return LineResult::no_lines;
    }
    out << "   lines released: SDA reads " << level(released) << "\n";
    if (released == 0) {
        out << "   Something holds SDA low: a chip, a short, or a missing pull-up; while it does, "
               "every transfer fails with code "
            << I2C_ERR_BUS_BUSY << " (" << status_text(I2C_ERR_BUS_BUSY) << ").\n";
        return LineResult::held_low;
    }

    int driven = bus.drive_and_sense_sda(0);
    int again = bus.drive_and_sense_sda(1);
    if (driven < 0 || again < 0) {
        out << "   the port refuses the modem-line calls (code " << SERIAL_ERR_PORT << ")\n";
        return LineResult::no_lines;
    }
    out << "   DTR pulls SDA low: SDA reads " << level(driven) << "\n";
    out << "   DTR releases SDA: SDA reads " << level(again) << "\n";
    if (driven != 0 || again == 0)
        return LineResult::not_following;  // the caller says why, once it knows the adapter
    return LineResult::ok;
}

// Powers the chips off and on, so each idles as at the start of a sweep, then
// times the conversion of every chip that took the scan's Start Convert T.
void time_conversions(I2CBus& bus, const SweepResult& scan, ConversionTime (&times)[SENSOR_COUNT])
{
    bus.power_down();
    bus.wait_ms(POWER_OFF_MS);
    bus.power_up();
    bus.reset();
    for (int n = 1; n <= SENSOR_COUNT; ++n) {
        if (scan.convert_status[n - 1] != 0)
            continue;
        ConversionTime& time = times[n - 1];
        time.measured = true;
        const int address = ds1621::address(n);
        const BusInstant started = bus_now();
        if ((time.error = ds1621::start_convert(bus, address)) != 0)
            continue;
        for (int poll = 0;; ++poll) {
            std::uint8_t config = 0;
            time.error = ds1621::read_config(bus, address, config);
            time.ms = bus_ms_since(started);
            if (time.error != 0)
                break;
            if ((config & ds1621::CONFIG_DONE) != 0) {
                time.done = true;
                time.at_once = poll == 0;
                break;
            }
            if (time.ms >= CONVERSION_LIMIT_MS)
                break;
            bus.wait_ms(CONVERSION_POLL_MS);
        }
    }
}

// What the steps found, for the steps after them and for the verdict.
struct ProbeRun {
    ComDevice com_device;
    LineDriver* driver = nullptr;
    int com_port = 0;
    std::string com;  // "COM3"
    char device[256] = {};
    I2CBus bus;
    AdapterTiming timing;
    AdapterFit fit = AdapterFit::unknown;
    LineResult lines = LineResult::ok;
    std::ostringstream line_details;  // step 4's lines, written before step 3 is reported
    SweepResult scan;
    ConversionTime times[SENSOR_COUNT];
    int answers = 0;
    std::string answering;  // " 1, 3": the sensors that answered

    bool cts_lags() const { return fit == AdapterFit::cannot_bitbang; }
};

// Each step writes its lines and returns the exit status when the probe ends
// with it, or nothing when the next step follows.
using StepEnd = std::optional<int>;

// Step 1: the device behind the port number.
StepEnd check_device(ProbeRun& run, const StationConfig& config, std::ostream& out)
{
    if (!is_com_port(run.com_port)) {
        out << "1. Device: FAILED\n   " << run.com << " is not a port: use 1 to 4.\n";
        return verdict(out, PROBE_FAILED, run.com + " is not a port.");
    }
    if (!run.com_device.usable()) {
        out << "1. Device: FAILED\n   the name in " << env_name(run.com_port) << " is too long.\n";
        return verdict(out, PROBE_FAILED, "the device name of " + run.com + " is too long.");
    }
    std::snprintf(run.device, sizeof run.device, "%s", run.com_device.name.c_str());
    out << "1. Device: " << describe_com_device(run.com_device, config.file) << ": ok\n";
    return std::nullopt;
}

// Step 2: opened the way the bus opens it, exclusively.
StepEnd open_exclusively(ProbeRun& run, const ProbeSetup& setup, const StationConfig& config, std::ostream& out)
{
    if (run.bus.open_port(LineDevice{run.device, run.driver}) != 0) {
        int error = run.bus.open_errno();
        // No terminal: an I2C adapter when it answers I2C_FUNCS.
        if (error == ENOTTY && run.driver == nullptr) {
            if (auto status = probe_i2c_adapter(run.device, run.com, setup.sysfs_root, config, out))
                return status;
        }
        OpenAdvice advice = open_advice(error, run.com_port, run.device, run.com_device.source);
        out << "2. Open for exclusive use: FAILED\n";
        out << "   " << run.device << ": " << std::strerror(error) << "\n";
        out << "   " << advice.advice << "\n";
        return verdict(out, PROBE_FAILED, run.com + " cannot be opened: " + advice.reason + ".");
    }
    out << "2. Open for exclusive use: ok\n";
    return std::nullopt;
}

// Step 3: the bus's own start-up (lines released, break on, time for the
// chips to power up), then the adapter, on lines no chip drives yet. Its
// line calls are timed first, with calls that change nothing; CTS is watched
// only after step 4 has seen the lines as they were, so step 4 runs inside.
void check_adapter(ProbeRun& run, const ProbeSetup& setup, std::ostream& out)
{
    run.bus.power_up();
    time_line_calls(run.bus, setup.clock, run.timing);
    run.lines = check_lines(run.bus, run.line_details);
    if (run.lines != LineResult::no_lines)
        watch_cts(run.bus, setup.clock, run.timing);
    run.fit = report_adapter(3, run.device, find_adapter_driver(run.device, setup.sysfs_root), run.timing, out);
}

// Step 4: the lines one by one, as check_adapter found them.
StepEnd report_lines(ProbeRun& run, std::ostream& out)
{
    if (run.lines == LineResult::not_following && run.cts_lags())
        run.line_details << "   SDA does not follow DTR at once: the adapter's CTS lags (step 3).\n";
    else if (run.lines == LineResult::not_following)
        run.line_details << "   SDA does not follow DTR: check the DTR to SDA and SDA to CTS wiring, "
                            "and that the break powers the bus.\n";
    out << "4. Lines with the break on: " << (run.lines == LineResult::ok ? "ok" : "FAILED") << "\n"
        << run.line_details.str();
    if (run.lines != LineResult::no_lines && run.lines != LineResult::not_following)
        return std::nullopt;

    out << "5. Scan: skipped, the lines do not work\n";
    run.bus.close();
    if (run.cts_lags())
        return verdict(out, PROBE_FAILED, lagging_adapter_verdict(run.timing));
    if (run.lines == LineResult::no_lines)
        return verdict(out, PROBE_FAILED, "the modem lines of " + run.com + " cannot be driven.");
    return verdict(out, PROBE_FAILED, "SDA does not follow DTR: check the wiring and the power from the break.");
}

// Step 5: nine clocks free a chip caught in the middle of a byte, then a
// sweep as kvserver runs it, so the readings are the ones it gets; an
// address that refused the conversion is not read. The conversions of step
// 6 are timed here too, while the port is open.
StepEnd scan_addresses(ProbeRun& run, const StationConfig& config, std::ostream& out)
{
    run.bus.reset();
    if (run.bus.sense_sda() == 0) {
        out << "5. Scan: skipped, SDA still reads low after the bus was cleared\n";
        run.bus.close();
        return verdict(out, PROBE_FAILED, "SDA is held low, so no chip can answer.");
    }
    sweep_open_bus(run.bus, 1, SENSOR_COUNT, SweepReads::converted_only, run.scan);
    time_conversions(run.bus, run.scan, run.times);
    run.bus.close();

    for (int n = 1; n <= SENSOR_COUNT; ++n) {
        if (run.scan.convert_status[n - 1] == 0 && run.scan.readings.status[Readings::slot(n)] == 0) {
            run.answering += (run.answers == 0 ? " " : ", ") + std::to_string(n);
            ++run.answers;
        }
    }
    out << "5. Scan of the eight addresses after clearing the bus: " << answer_count_text(run.answers) << "\n";
    if (run.lines == LineResult::held_low)
        out << "   clearing the bus freed SDA: a chip was caught in the middle of a byte\n";
    for (int n = 1; n <= SENSOR_COUNT; ++n) {
        const SensorSetting* setting = config.sensor(n);
        const std::string name =
            setting != nullptr && !setting->name.empty() ? " (" + terminal_text(setting->name) + ")" : "";
        out << "   sensor " << n << " at " << address_text(n) << name << ": " << entry_text(run.scan, n, setting)
            << "\n";
    }
    return std::nullopt;
}

// Step 6: the conversion times against the sweep's pauses.
void report_conversion_times(const ProbeRun& run, std::ostream& out)
{
    int timed = 0;
    int early = 0;
    std::string early_list;
    for (int n = 1; n <= SENSOR_COUNT; ++n) {
        timed += run.times[n - 1].measured ? 1 : 0;
        if (read_too_early(run.times[n - 1], n)) {
            early_list += (early == 0 ? "" : ", ") + std::to_string(n);
            ++early;
        }
    }
    if (timed == 0) {
        out << "6. Conversion time after power-up: no chip to time\n";
    }
    else {
        out << "6. Conversion time after power-up, DONE polled every " << CONVERSION_POLL_MS << " ms:\n";
        for (int n = 1; n <= SENSOR_COUNT; ++n) {
            if (run.times[n - 1].measured)
                out << "   sensor " << n << " at " << address_text(n) << ": " << conversion_text(run.times[n - 1], n)
                    << "\n";
        }
    }
    if (early > 0) {
        out << "   The sweep reads " << (early == 1 ? "sensor " : "sensors ") << early_list << " before "
            << (early == 1 ? "its" : "their") << " conversion is done: readings of 0.0 C, or stale readings.\n";
        out << "   Set " << AWAIT_CONVERSION_VARIABLE
            << "=1 for kvserver and kvpage: the sweep then waits for each chip.\n";
    }
}

// The verdict of a probe that ran every step.
int final_verdict(const ProbeRun& run, std::ostream& out)
{
    if (run.cts_lags())
        return verdict(out, PROBE_FAILED, lagging_adapter_verdict(run.timing));
    if (run.answers == 0)
        return verdict(out, PROBE_FAILED,
                       "the port works but no chip answers: check the chips' power, wiring and address pins.");
    const std::string works = "the port works and " + answer_count_text(run.answers) + " (sensor" +
                              (run.answers == 1 ? "" : "s") + run.answering + ")";
    if (run.fit == AdapterFit::too_slow)
        return verdict(out, PROBE_OK, works + ", but a sweep outlasts the clients' wait: raise it as step 3 says.");
    return verdict(out, PROBE_OK, works + ".");
}

}  // namespace

std::string describe_com_device(const ComDevice& com, const std::string& config_file)
{
    if (!com.usable())
        return {};
    const int com_port = com.com_port;
    const std::string& device = com.name;
    if (com.source == DeviceNameSource::environment)
        return device + ", from " + env_name(com_port);
    if (com.source == DeviceNameSource::configuration)
        return std::string(device) + ", from " + (config_file.empty() ? "the configuration file" : config_file);
    return device + ", the default for COM" + std::to_string(com_port) + " (" + env_name(com_port) + " is not set)";
}

int run_probe(const ComDevice& com, std::ostream& out, const ProbeSetup& setup, const StationConfig& config)
{
    ProbeRun run;
    run.com_device = com;
    run.driver = setup.driver;
    const int com_port = com.com_port;
    run.com_port = com_port;
    run.com = "COM" + std::to_string(com_port);
    out << "Kelvara bus probe on " << run.com << "\n";

    if (StepEnd end = check_device(run, config, out))
        return *end;
    // An I2C adapter: named as the simulated one, or no terminal that answers I2C_FUNCS.
    if (run.driver == nullptr && is_sim_i2c_device(run.device))
        return probe_i2c_adapter(run.device, run.com, setup.sysfs_root, config, out).value_or(PROBE_FAILED);
    if (StepEnd end = open_exclusively(run, setup, config, out))
        return *end;
    check_adapter(run, setup, out);
    if (StepEnd end = report_lines(run, out))
        return *end;
    if (StepEnd end = scan_addresses(run, config, out))
        return *end;
    report_conversion_times(run, out);
    return final_verdict(run, out);
}

}  // namespace kelvara
