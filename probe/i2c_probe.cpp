/*
 * Probes an I2C adapter in the serial probe's numbered steps. probe_i2c_adapter opens the device
 * through a simulated or an i2c-dev kernel and hands it to probe_open, which reports steps 2 and
 * 3. probe_open then fills each address's ChipSetting in an AdapterRun from the configuration.
 * scan fills run.found and the answer lists, and time_conversions and final_verdict only read
 * them. That order of calls is required, because the later steps skip every address whose code is
 * not 0.
 */
#include "probe/i2c_probe.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <linux/i2c.h>

#include "common/status_codes.h"
#include "probe/bus_probe.h"
#include "probe/probe_texts.h"
#include "sensorbus/adapter_sweep.h"
#include "sensorbus/bus_clock.h"
#include "sensorbus/ds1621.h"
#include "sensorbus/i2c_adapter.h"
#include "sensorbus/i2c_dev.h"
#include "sensorbus/sim_i2c.h"

namespace kelvara {

namespace {

using namespace probe_texts;

// What the scan found of one chip.
struct ChipFound {
    // 0 when the chip answered every read; otherwise it holds the code of the first read that
    // failed. config is valid only when code is 0.
    int code = 0;
    std::uint8_t config = 0;
    std::int16_t th = 0;
    std::int16_t tl = 0;
};

// The probe's shared state. probe_open fills chips, scan fills found and the counts, and the two
// lists hold the sensor numbers as " 1, 3".
struct AdapterRun {
    I2CAdapterBus* bus = nullptr;
    ChipSetting chips[SENSOR_COUNT];
    ChipFound found[SENSOR_COUNT];
    int answers = 0;
    int owned = 0;
    std::string answering;
    std::string owned_list;
};

// Writes the verdict line and passes status through, so a caller can return both in one
// expression.
int verdict(std::ostream& out, int status, const std::string& text)
{
    out << "Verdict: " << text << "\n";
    return status;
}

// The adapter's name as the kernel gives it, from /sys/class/i2c-dev/i2c-N/name.
std::string adapter_name(const char* device, const std::filesystem::path& sysfs_root)
{
    // The simulated adapter has no sysfs entry, so it gets a fixed name.
    if (is_sim_i2c_device(device))
        return "the simulated adapter";
    // For "/dev/i2c-1" the name comes from sysfs_root/sys/class/i2c-dev/i2c-1/name; only its first
    // line is used.
    const std::string base = std::filesystem::path(device).filename().string();
    std::ifstream file(sysfs_root / "sys/class/i2c-dev" / base / "name");
    std::string name;
    if (!std::getline(file, name) || name.empty())
        return "no name in sysfs";
    return terminal_text(name);
}

std::string functions_text(unsigned long funcs)
{
    // The first matching bit decides, so full I2C wins over block reads, and block reads win over
    // word reads.
    if ((funcs & I2C_FUNC_I2C) != 0)
        return "plain I2C with repeated starts (I2C_RDWR)";
    if ((funcs & I2C_FUNC_SMBUS_READ_I2C_BLOCK) != 0)
        return "SMBus only: two-byte reads by I2C block reads";
    return "SMBus only: two-byte reads by word reads, their bytes swapped";
}

std::string chip_text(const ChipFound& chip, const ChipSetting& setting)
{
    std::string text = (chip.config & ds1621::CONFIG_1SHOT) != 0 ? "one-shot" : "continuous";
    // The resolution is shown only for kinds other than ds1621.
    if (setting.kind != ChipKind::ds1621)
        text += ", " + std::to_string(ds1621::resolution_of(chip.config)) + " bits";
    text += ", TH " + celsius_and_fahrenheit_text(chip.th) + ", TL " + celsius_and_fahrenheit_text(chip.tl);
    text += (chip.config & ds1621::CONFIG_NVB) != 0 ? ", EEPROM busy" : ", EEPROM idle";
    // The thermostat's own state, for the chips whose thermostat the file sets.
    if (setting.thermostat) {
        text += (chip.config & ds1621::CONFIG_POL) != 0 ? ", TOUT active high" : ", TOUT active low";
        text += (chip.config & ds1621::CONFIG_THF) != 0 ? ", THF set" : ", THF clear";
        text += (chip.config & ds1621::CONFIG_TLF) != 0 ? ", TLF set" : ", TLF clear";
    }
    return text;
}

// Whether the chip holds the thermostat the file sets, compared at the bits it keeps.
bool holds_thermostat(const ChipFound& chip, const ChipSetting& setting)
{
    // Only the top resolution bits are compared. For 9 bits, 0xFFFF << 7 cut to 16 bits is 0xFF80,
    // so the bits below 0.5 C are ignored.
    const auto mask = static_cast<std::uint16_t>(0xFFFF << (16 - setting.resolution));
    const auto same = [mask](std::int16_t a, std::int16_t b) {
        return (static_cast<std::uint16_t>(a) & mask) == (static_cast<std::uint16_t>(b) & mask);
    };
    // The TOUT polarity bit must also match the file's setting.
    return same(chip.th, setting.th_word) && same(chip.tl, setting.tl_word) &&
           ((chip.config & ds1621::CONFIG_POL) != 0) == setting.tout_active_high;
}

// Step 4: each address's configuration, TH and TL; the time per transfer
// from the transfers it took.
void scan(AdapterRun& run, std::ostream& out)
{
    // One clock spans every read at every address, so the time per transfer below is an average.
    const BusInstant started = bus_now();
    int transfers = 0;
    for (int n = 1; n <= SENSOR_COUNT; ++n) {
        ChipFound& chip = run.found[n - 1];
        const int address = ds1621::address(n);
        chip.code = ds1621::read_config(*run.bus, address, chip.config);
        transfers += chip.code == I2C_ERR_DRIVER_OWNS ? 0 : 1;  // refused before any transfer
        if (chip.code != 0)
            continue;
        std::uint8_t bytes[2] = {};
        // TH and TL are counted as two transfers before they are read.
        transfers += 2;
        if ((chip.code = run.bus->command_then_read(address, ds1621::ACCESS_TH, bytes, 2)) == 0)
            chip.th = ds1621::word_from_bytes(bytes[0], bytes[1]);
        // TL is read only when TH succeeded, so code keeps the first failure.
        if (chip.code == 0 && (chip.code = run.bus->command_then_read(address, ds1621::ACCESS_TL, bytes, 2)) == 0)
            chip.tl = ds1621::word_from_bytes(bytes[0], bytes[1]);
    }
    // For example, 30000 us over 24 transfers prints 1250 us. With no transfers the divisor is 1,
    // which avoids a division by zero.
    out << "   time per transfer: " << bus_us_since(started) / (transfers > 0 ? transfers : 1) << " us\n";
    for (int n = 1; n <= SENSOR_COUNT; ++n) {
        const ChipFound& chip = run.found[n - 1];
        if (chip.code == 0) {
            // The post-increment puts a leading space before the first number and ", " before each
            // later one.
            run.answering += (run.answers++ == 0 ? " " : ", ") + std::to_string(n);
        }
        else if (chip.code == I2C_ERR_DRIVER_OWNS) {
            run.owned_list += (run.owned++ == 0 ? " " : ", ") + std::to_string(n);
        }
    }
    out << "4. Scan of the eight addresses: " << answer_count_text(run.answers) << "\n";
    for (int n = 1; n <= SENSOR_COUNT; ++n) {
        const ChipFound& chip = run.found[n - 1];
        out << "   sensor " << n << " at " << address_text(n) << ": "
            << (chip.code == 0 ? chip_text(chip, run.chips[n - 1]) : code_text(chip.code)) << "\n";
        // The address shifted right one bit, in hex, fills the client name after "N-00" in the
        // unbind path.
        if (chip.code == I2C_ERR_DRIVER_OWNS)
            out << "     The kernel's ds1621 driver owns this chip: read it with kind = \"hwmon\" in [bus] of "
                   "kelvara.toml, or unbind the driver (as root: echo N-00"
                << std::hex << (ds1621::address(n) >> 1) << std::dec
                << " > /sys/bus/i2c/drivers/ds1621/unbind, N the adapter's number).\n";
        const ChipSetting& setting = run.chips[n - 1];
        // Only answering chips whose thermostat the file sets are compared, and only a mismatch
        // prints a line.
        if (chip.code == 0 && setting.thermostat && !holds_thermostat(chip, setting))
            out << "     kelvara.toml sets TH " << celsius_and_fahrenheit_text(setting.th_word) << ", TL "
                << celsius_and_fahrenheit_text(setting.tl_word) << ", TOUT active "
                << (setting.tout_active_high ? "high" : "low")
                << ": kvserver writes them at its first reading of 0 to 70 C.\n";
    }
}

// Step 5: each one-shot chip's conversion, started and DONE polled every millisecond.
void time_conversions(AdapterRun& run, std::ostream& out)
{
    // When no chip answered, the header itself says so and the loop prints nothing.
    out << "5. Conversion time, DONE polled every 1 ms:" << (run.answers == 0 ? " no chip to time" : "") << "\n";
    for (int n = 1; n <= SENSOR_COUNT; ++n) {
        const ChipFound& chip = run.found[n - 1];
        if (chip.code != 0)
            continue;
        out << "   sensor " << n << " at " << address_text(n) << ": ";
        // A chip in continuous mode is only reported, never started.
        if ((chip.config & ds1621::CONFIG_1SHOT) == 0) {
            out << "continuous mode, not timed: the station sets one-shot mode at its first sweep\n";
            continue;
        }
        const ChipSetting& setting = run.chips[n - 1];
        const int address = ds1621::address(n);
        const BusInstant started = bus_now();
        int code = ds1621::start_convert(*run.bus, address, setting.kind);
        std::uint8_t config = 0;
        // The loop stops on a failed start or read, on DONE, or at the kind's time limit. Because
        // code is tested first, a failed start_convert skips every poll.
        while (code == 0 && (code = ds1621::read_config(*run.bus, address, config)) == 0 &&
               (config & ds1621::CONFIG_DONE) == 0 && bus_us_since(started) < conversion_limit_us(setting))
            run.bus->wait_ms(1);
        // Three outcomes: a bus error, no DONE before the limit, or the measured time beside the
        // data sheet's figure for that kind and resolution.
        if (code != 0)
            out << code_text(code) << "\n";
        else if ((config & ds1621::CONFIG_DONE) == 0)
            out << "no DONE within " << conversion_limit_us(setting) / 1000 << " ms\n";
        else
            out << bus_us_since(started) / 1000 << " ms (the data sheet's "
                << ds1621::conversion_us(setting.kind, setting.resolution) / 1000 << " ms)\n";
    }
}

int final_verdict(const AdapterRun& run, std::ostream& out)
{
    // Kernel-owned sensors are named in both verdicts. When none answered, that note takes the
    // place of the wiring hint.
    const std::string owned =
        run.owned == 0
            ? std::string()
            : "; a kernel driver owns sensor" + std::string(run.owned == 1 ? "" : "s") + run.owned_list + " (step 4)";
    if (run.answers == 0)
        return verdict(out, PROBE_FAILED,
                       "the adapter works but no chip answers" +
                           (run.owned != 0 ? owned : ": check the chips' power, wiring and address pins") + ".");
    return verdict(out, PROBE_OK,
                   "the adapter works and " + answer_count_text(run.answers) + " (sensor" +
                       (run.answers == 1 ? "" : "s") + run.answering + ")" + owned + ".");
}

int probe_open(I2CKernel& kernel, const char* device, const std::filesystem::path& sysfs_root,
               const StationConfig& config, std::ostream& out)
{
    out << "2. Open for exclusive use: ok\n";
    // start asks the adapter for its functions and returns an errno, 0 on success.
    I2CAdapterBus bus(kernel);
    if (int error = bus.start()) {
        out << "3. Adapter: FAILED\n   I2C_FUNCS: " << std::strerror(error) << "\n";
        return verdict(out, PROBE_FAILED, "the adapter does not say what it can do.");
    }
    out << "3. Adapter: " << adapter_name(device, sysfs_root) << ": ok\n   " << functions_text(bus.functions()) << "\n";
    AdapterRun run;
    run.bus = &bus;
    for (int n = 1; n <= SENSOR_COUNT; ++n) {
        const SensorChip& sensor = config.chips[static_cast<std::size_t>(n - 1)];
        ChipSetting& chip = run.chips[n - 1];
        // Any chip name other than ds1631 or ds1721 is treated as a ds1621. Without a configured
        // resolution, a ds1621 gets 9 bits and the other kinds get 12.
        chip.kind = sensor.chip == "ds1631"   ? ChipKind::ds1631
                    : sensor.chip == "ds1721" ? ChipKind::ds1721
                                              : ChipKind::ds1621;
        chip.resolution = sensor.resolution.value_or(chip.kind == ChipKind::ds1621 ? 9 : 12);
        // As the station writes them: the file's bounds less the offset.
        for (const SensorSetting& band : config.sensors) {
            if (band.number != n || !sensor.thermostat || !band.low || !band.high)
                continue;
            chip.thermostat = true;
            // A high bound of 30 C with an offset of 0.5 gives the word for 29.5 C at the chip's
            // resolution.
            chip.th_word = ds1621::threshold_word(*band.high - band.offset_celsius, chip.resolution);
            chip.tl_word = ds1621::threshold_word(*band.low - band.offset_celsius, chip.resolution);
            chip.tout_active_high = sensor.tout_active_high;
        }
    }
    // The order matters: timing and the verdict depend on what scan found.
    scan(run, out);
    time_conversions(run, out);
    return final_verdict(run, out);
}

int failed_open(int error, const std::string& com, const char* device, std::ostream& out)
{
    out << "2. Open for exclusive use: FAILED\n   " << device << ": " << std::strerror(error) << "\n";
    // EBUSY means another process has the device open, so the hint names the station's programs.
    if (error == EBUSY)
        out << "   Another program holds it: stop kvserver (or the other kvprobe) and try again.\n";
    return verdict(out, PROBE_FAILED, com + " cannot be opened: " + std::strerror(error) + ".");
}

}  // namespace

std::optional<int> probe_i2c_adapter(const char* device, const std::string& com,
                                     const std::filesystem::path& sysfs_root, const StationConfig& config,
                                     std::ostream& out)
{
    // The simulated device always gets a full report, even when its open fails, and never returns
    // nothing.
    if (is_sim_i2c_device(device)) {
        SimI2CKernel kernel;
        if (int error = kernel.open(device))
            return failed_open(error, com, device, out);
        return probe_open(kernel, device, sysfs_root, config, out);
    }
    DevI2CKernel kernel;
    const int error = kernel.open(device);
    // ENOTTY means the device is no I2C adapter. Nothing has been written yet, so the caller can
    // go on with the serial steps.
    if (error == ENOTTY)
        return std::nullopt;
    if (error != 0)
        return failed_open(error, com, device, out);
    return probe_open(kernel, device, sysfs_root, config, out);
}

}  // namespace kelvara
