#pragma once
// The probe on a simulated COM3, shared by its tests: the bus's pauses take
// no time, and the probe's measurements read a clock that counts only those
// pauses, so every figure it reports is exact.

#include <cstdint>
#include <sstream>
#include <string>

#include "probe/bus_probe.h"
#include "probe/serial_adapter.h"
#include "sensorbus/bus_clock.h"
#include "sensorbus/i2c_bus.h"
#include "tests/support/no_pauses.h"
#include "tests/support/test_env.h"

namespace kelvara::test {

// The clock of the probe's measurements: the pauses asked for so far.
inline std::int64_t pauses_us()
{
    return paused_us_total();
}

class ProbeOnSimPort : public WithoutPauses {
protected:
    // The whole probe of COM<com> with KELVARA_COM3 set to device in the
    // program's environment, opened through driver when given; its exit
    // status in status.
    static std::string probe(const char* device, int& status, int com = 3, LineDriver* driver = nullptr)
    {
        ProbeSetup setup{temp_dir(), pauses_us};
        setup.driver = driver;
        std::ostringstream out;
        status = run_probe(resolve_com_device(com, com == 3 ? device : nullptr, StationConfig{}), out, setup);
        return out.str();
    }

    // The adapter's measurement on a powered bus of COM3 set to device.
    static AdapterTiming time_adapter_of(const char* device)
    {
        I2CBus bus;
        bus.open(LineDevice{device});
        const AdapterTiming timing = time_adapter(bus, pauses_us);
        bus.close();
        return timing;
    }
};

}  // namespace kelvara::test
