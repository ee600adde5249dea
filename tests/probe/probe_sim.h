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
    // The whole probe of COM<com> with COM3 set to device; its exit status in status.
    static std::string probe(const char* device, int& status, int com = 3)
    {
        ScopedEnv port("KELVARA_COM3", device);
        std::ostringstream out;
        status = run_probe(com, out, ProbeSetup{temp_dir(), pauses_us});
        return out.str();
    }

    // The adapter's measurement on a powered bus of COM3 set to device.
    static AdapterTiming time_adapter_of(const char* device)
    {
        ScopedEnv port("KELVARA_COM3", device);
        I2CBus bus;
        bus.open(3);
        const AdapterTiming timing = time_adapter(bus, pauses_us);
        bus.close();
        return timing;
    }
};

}  // namespace kelvara::test
