/*
 * Turns the station file and environment into a StationBus once, then reads the sensors through it
 * on each call. read_station either reads the hwmon driver or sweeps the line with the chips'
 * remembered state, then adds each sensor's offset and stamps the time. Resolving the chip
 * settings runs once per sensor number, in station_bus.
 */
#include "station/station_read.h"

#include <cstring>
#include <optional>
#include <string>

namespace kelvara {

SweepOptions choose_sweep_options(const char* await_value, const StationConfig& config)
{
    SweepOptions options;
    // The environment value wins over the file; only the exact text "1" turns the wait on, so
    // "true" or "yes" turns it off.
    if (await_value != nullptr)
        options.await_conversion = std::strcmp(await_value, "1") == 0;
    else
        options.await_conversion = config.bus.await_conversion.value_or(false);
    return options;
}

namespace {

BusKind bus_kind(const std::optional<std::string>& kind)
{
    // An unset or unknown kind falls back to automatic.
    if (kind == "serial")
        return BusKind::serial;
    if (kind == "i2c")
        return BusKind::i2c;
    if (kind == "hwmon")
        return BusKind::hwmon;
    return BusKind::automatic;
}

ChipSetting chip_setting(const SensorChip& sensor, const SensorSetting* band)
{
    ChipSetting chip;
    if (sensor.chip == "ds1631")
        chip.kind = ChipKind::ds1631;
    else if (sensor.chip == "ds1721")
        chip.kind = ChipKind::ds1721;
    // A DS1621 gets the minimum resolution by default, the other two kinds the maximum, unless the
    // file sets one.
    const int fitting = chip.kind == ChipKind::ds1621 ? ds1621::MIN_RESOLUTION : ds1621::MAX_RESOLUTION;
    chip.resolution = sensor.resolution.value_or(fitting);
    // The offset calibrates the chip's reading; the chip compares its own
    // uncalibrated reading with TH and TL, so they are the file's bounds less
    // the offset, at the steps the chip holds.
    if (sensor.thermostat && band != nullptr && band->low && band->high) {
        chip.thermostat = true;
        chip.th_word = ds1621::threshold_word(*band->high - band->offset_celsius, chip.resolution);
        chip.tl_word = ds1621::threshold_word(*band->low - band->offset_celsius, chip.resolution);
        chip.tout_active_high = sensor.tout_active_high;
    }
    return chip;
}

}  // namespace

StationBus station_bus(const ComDevice& com, const char* await_value, const StationConfig& config)
{
    StationBus bus;
    bus.com = com;
    bus.options = choose_sweep_options(await_value, config);
    bus.options.bus = bus_kind(config.bus.kind);
    bus.hwmon.adapter = config.bus.adapter.value_or(0);
    for (int n = 1; n <= SENSOR_COUNT; ++n) {
        const SensorSetting* band = nullptr;
        for (const SensorSetting& sensor : config.sensors)
            band = sensor.number == n ? &sensor : band;
        bus.options.chips[Readings::slot(n)] = chip_setting(config.chips[Readings::slot(n)], band);
    }
    return bus;
}

void calibrate(Readings& sweep, const StationConfig& config)
{
    for (const SensorSetting& sensor : config.sensors) {
        const int n = sensor.number;
        // Sensors outside the swept range and failed reads keep their raw word.
        if (!sweep.covers(n) || sweep.status[Readings::slot(n)] != 0)
            continue;
        sweep.word[Readings::slot(n)] = calibrated_word(sweep.word[Readings::slot(n)], sensor.offset_word);
    }
}

Readings read_station(const StationBus& bus, int first, int last, const StationConfig& config, SystemNow now,
                      PortOpening* opening)
{
    Readings readings = Readings::of_range(first, last);
    if (bus.options.bus == BusKind::hwmon) {
        // The kernel's driver converts on its own; nothing to open or sweep.
        readings = read_hwmon(bus.hwmon, first, last);
    }
    else {
        SweepOptions options = bus.options;
        // Points the sweep at the bus's mutable memory, so what one read learns of the chips
        // carries over to the next.
        options.memory = &bus.memory;
        readings = sweep_sensors(bus.line_device(), first, last, options, opening);
    }
    calibrate(readings, config);
    // The stamp is taken after the sweep, in whole seconds since the Unix epoch.
    readings.taken_unix_s = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
    return readings;
}

}  // namespace kelvara
