#include "config/bus_keys.h"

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
        const bool fixed = !table.contains("chip") || sensor.chip == "ds1621";
        if (fixed && *bits != 9)
            check.note(check.line(table, "resolution"),
                       "a ds1621 has 9 bits of resolution only; 10 to 12 need chip = \"ds1631\" or \"ds1721\"");
        else
            sensor.resolution = static_cast<int>(*bits);
    }
}

}  // namespace kelvara
