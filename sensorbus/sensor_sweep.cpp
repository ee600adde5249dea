#include "sensorbus/sensor_sweep.h"

namespace kelvara {

void sweep_open_bus(DS1621Sensor& sensor, int first, int last, SweepReads reads, SweepResult& result)
{
    // Every address is told to convert, whatever the range: the chips then
    // all hold a fresh reading and the sweep always takes the same time.
    for (int n = 1; n <= SENSOR_COUNT; ++n) {
        sensor.select_sensor(n);
        result.convert_status[n - 1] = sensor.start_convert();
        sensor.i2c_bus().wait_ms(DS1621_CONVERT_WAIT_MS);
    }

    // Indexes outside 1 to 8 would write outside the result's slots.
    result.first = first < 1 ? 1 : first;
    result.last = last > SENSOR_COUNT ? SENSOR_COUNT : last;
    for (int n = result.first; n <= result.last; ++n) {
        if (reads == SweepReads::converted_only && result.convert_status[n - 1] != 0)
            continue;
        sensor.select_sensor(n);
        result.word[n - 1] = sensor.read_temperature();
        result.status[n - 1] = sensor.last_error;
    }
}

SweepResult sweep_sensors(int com_port, int first, int last)
{
    SweepResult result;
    DS1621Sensor sensor;
    sensor.open(com_port);
    sweep_open_bus(sensor, first, last, SweepReads::whole_range, result);
    sensor.close();
    return result;
}

}  // namespace kelvara
