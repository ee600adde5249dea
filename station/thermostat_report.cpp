/*
 * Turns the thermostat outcome that a sweep left in ChipMemory into notices that are printed only
 * once. observe walks sensors 1 to SENSOR_COUNT and prints at most one reason per sensor why its
 * thermostat was not written, and at most one error text per sensor, for the object's whole
 * lifetime. It flushes only when it printed.
 */
#include "station/thermostat_report.h"

#include "common/status_text.h"

namespace kelvara {

int ThermostatReport::observe(const ChipMemory& memory, const char* program, std::FILE* out)
{
    int lines = 0;
    for (int n = 1; n <= SENSOR_COUNT; ++n) {
        const auto i = static_cast<std::size_t>(n - 1);
        if (memory.thermostat[i] == ThermostatState::postponed && !postponed_said_[i]) {
            postponed_said_[i] = true;
            // postponed_word counts in 1/256 C, so a word of 19200 prints 75.
            std::fprintf(out,
                         "%s: sensor %d: thermostat not written yet: the chip reads %g C, its EEPROM is written "
                         "at 0 to 70 C only; tried again at each sweep\n",
                         program, n, memory.postponed_word[i] / 256.0);
            ++lines;
        }
        // This branch shares postponed_said_ with the postponed case, so once a postponed line has
        // been printed, a later serial_bus state prints nothing.
        if (memory.thermostat[i] == ThermostatState::serial_bus && !postponed_said_[i]) {
            postponed_said_[i] = true;
            std::fprintf(out,
                         "%s: sensor %d: thermostat not written: the chip is on a serial port's bus, which powers "
                         "it only while it is read; only I2C adapters write it\n",
                         program, n);
            ++lines;
        }
        if (memory.thermostat_error[i] != 0 && !failure_said_[i]) {
            failure_said_[i] = true;
            std::fprintf(out, "%s: sensor %d: thermostat could not be checked or written: %s\n", program, n,
                         status_text(memory.thermostat_error[i]));
            ++lines;
        }
    }
    if (lines > 0)
        std::fflush(out);
    return lines;
}

}  // namespace kelvara
