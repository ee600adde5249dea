/*
 * Resolves the bus settings a reading program uses, each from the first source that gives one. It
 * also installs the file's device name and applies per-sensor calibration offsets to a finished
 * sweep.
 */
#include "config/bus_config.h"

#include "common/com_port.h"
#include "common/environment.h"
#include "sensorbus/line_access.h"

namespace kelvara {

int choose_com_port(std::optional<int> command_line, const StationConfig& config)
{
    if (command_line)
        return *command_line;
    return config.bus.com_port.value_or(DEFAULT_COM_PORT);
}

SweepOptions choose_sweep_options(const char* const* environment, const StationConfig& config)
{
    // The variable's mere presence hands the choice wholly to the environment, even with a value
    // that turns the wait off, so the file's setting is then ignored.
    if (environment_value(environment, AWAIT_CONVERSION_VARIABLE) != nullptr)
        return sweep_options_from_environment(environment);
    SweepOptions options;
    options.await_conversion = config.bus.await_conversion.value_or(false);
    return options;
}

void apply_configured_device(const StationConfig& config)
{
    // A later configuration replaces an earlier one whole.
    for (int port = FIRST_COM_PORT; port <= LAST_COM_PORT; ++port)
        set_configured_com_device(port, nullptr);
    // The loader bounds the name well below the slot's size.
    if (config.bus.device)
        set_configured_com_device(config.bus.com_port.value_or(DEFAULT_COM_PORT), config.bus.device->c_str());
}

void calibrate(Readings& sweep, const StationConfig& config)
{
    for (const SensorSetting& sensor : config.sensors) {
        const int n = sensor.number;
        // Failed reads and sensors outside the sweep's range keep their word. For example, a word
        // of 5120 (20 degrees) with offset -128 becomes 4992 (19.5 degrees).
        if (!sweep.covers(n) || sweep.status[Readings::slot(n)] != 0)
            continue;
        sweep.word[Readings::slot(n)] = calibrated_word(sweep.word[Readings::slot(n)], sensor.offset_word);
    }
}

}  // namespace kelvara
