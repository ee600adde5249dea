/*
 * Reads a station table's bus kind and per-sensor chip keys through a Checker, which type-checks
 * each key and range-checks integers. Each value is then tested against its allowed words. On any
 * refusal a note is recorded at the key's line and the field keeps its prior value. Keys that only
 * matter beside another are cross-checked after reading: adapter with hwmon, and polarity and the
 * TH/TL bounds with thermostat.
 */
#include "config/bus_keys.h"

#include <string>
#include <utility>

namespace kelvara {

void read_bus_kind(const station_checks::Checker& check, const toml::table& table, BusSettings& bus)
{
    if (auto kind = check.string(table, "kind", "kind", 16)) {
        if (*kind != "serial" && *kind != "i2c" && *kind != "hwmon")
            check.note(check.line(table, "kind"),
                       "kind must be \"serial\", \"i2c\" or \"hwmon\", not \"" + *kind + "\"");
        else
            bus.kind = *kind;
    }
    if (auto adapter = check.integer(table, "adapter", "adapter", 0, MAX_I2C_ADAPTER))
        bus.adapter = static_cast<int>(*adapter);
    const bool hwmon = bus.kind == "hwmon";
    if (hwmon && !table.contains("adapter"))
        check.note(check.line(table, "kind"), "kind = \"hwmon\" needs adapter = N, the I2C adapter number (0 to 1023)");
    // Skipped when the table writes a kind that bus.kind did not take, so a refused kind gets only
    // its own note.
    if (!hwmon && table.contains("adapter") && (bus.kind || !table.contains("kind")))
        check.note(check.line(table, "adapter"), "adapter is read only with kind = \"hwmon\"");
}

void read_sensor_chip(const station_checks::Checker& check, const toml::table& table, SensorChip& sensor)
{
    if (auto chip = check.string(table, "chip", "chip", 16)) {
        if (*chip != "ds1621" && *chip != "ds1631" && *chip != "ds1721")
            check.note(check.line(table, "chip"),
                       "chip must be \"ds1621\", \"ds1631\" or \"ds1721\", not \"" + *chip + "\"");
        else
            sensor.chip = *chip;
    }
    if (auto bits = check.integer(table, "resolution", "resolution", 9, 12)) {
        // A table with no chip key is held to the ds1621's 9 bits, so resolution = 11 without a
        // chip is noted and not stored.
        const bool fixed = !table.contains("chip") || sensor.chip == "ds1621";
        if (fixed && *bits != 9)
            check.note(check.line(table, "resolution"),
                       "a ds1621 has 9 bits of resolution only; 10 to 12 need chip = \"ds1631\" or \"ds1721\"");
        else
            sensor.resolution = static_cast<int>(*bits);
    }
}

void read_thermostat(const station_checks::Checker& check, const toml::table& table, const SensorSetting& sensor,
                     SensorChip& chip)
{
    if (auto polarity = check.string(table, "polarity", "polarity", 16)) {
        if (*polarity != "high" && *polarity != "low")
            check.note(check.line(table, "polarity"),
                       "polarity must be \"high\" or \"low\", not \"" + *polarity + "\"");
        else
            chip.tout_active_high = *polarity == "high";
        // Noted even when polarity was accepted and stored.
        if (!table.contains("thermostat"))
            check.note(check.line(table, "polarity"), "polarity is read only with thermostat = true");
    }
    const auto on = check.boolean(table, "thermostat", "thermostat");
    // With thermostat absent or false, no bound is checked and chip.thermostat keeps its prior
    // value.
    if (!on.value_or(false))
        return;
    // A bound refused already has its own line; one not written needs one.
    for (const char* key : {"high", "low"}) {
        if (!table.contains(key))
            check.note(check.line(table, "thermostat"), std::string("thermostat = true needs ") + key +
                                                            " (degrees C), the chip's " + (*key == 'h' ? "TH" : "TL"));
    }
    // The chip holds TH and TL in its own terms, before the offset.
    for (const auto& [bound, key] : {std::pair{sensor.high, "high"}, std::pair{sensor.low, "low"}}) {
        // For example, high = 30 with offset -1.5 holds 31.5, while high = 124 with offset -2
        // holds 126 and is refused.
        const double held = bound.value_or(0.0) - sensor.offset_celsius;
        if (bound && (held < MIN_BAND_CELSIUS || held > MAX_BAND_CELSIUS)) {
            check.note(check.line(table, key), std::string(key) + " less the offset is what the chip holds and must be "
                                                                  "-55 to 125 degrees Celsius with thermostat = true");
            // Stops at the first bound out of range, leaving chip.thermostat as it was and giving
            // a bad low after a bad high no note.
            return;
        }
    }
    // A missing bound, already noted above, turns the thermostat off.
    chip.thermostat = sensor.low.has_value() && sensor.high.has_value();
}

}  // namespace kelvara
