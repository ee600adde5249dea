#include "station/station_read.h"

#include <cstring>

namespace kelvara {

SweepOptions choose_sweep_options(const char* await_value, const StationConfig& config)
{
    SweepOptions options;
    if (await_value != nullptr)
        options.await_conversion = std::strcmp(await_value, "1") == 0;
    else
        options.await_conversion = config.bus.await_conversion.value_or(false);
    return options;
}

StationBus station_bus(const ComDevice& com, const char* await_value, const StationConfig& config)
{
    StationBus bus;
    bus.com = com;
    bus.options = choose_sweep_options(await_value, config);
    return bus;
}

void calibrate(Readings& sweep, const StationConfig& config)
{
    for (const SensorSetting& sensor : config.sensors) {
        const int n = sensor.number;
        if (!sweep.covers(n) || sweep.status[Readings::slot(n)] != 0)
            continue;
        sweep.word[Readings::slot(n)] = calibrated_word(sweep.word[Readings::slot(n)], sensor.offset_word);
    }
}

Readings read_station(const StationBus& bus, int first, int last, const StationConfig& config, SystemNow now,
                      PortOpening* opening)
{
    Readings readings = sweep_sensors(bus.line_device(), first, last, bus.options, opening);
    calibrate(readings, config);
    readings.taken_unix_s = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
    return readings;
}

}  // namespace kelvara
