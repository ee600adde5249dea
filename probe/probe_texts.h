#pragma once
// The texts of kvprobe's steps: how a reading, an offset, a bus code, a
// failed open, a scan's entry and a conversion time read at the bench. The
// steps (bus_probe.cpp) decide what to say; these say it.

#include <cstdint>
#include <string>

#include "config/com_device.h"
#include "config/station_config.h"
#include "sensorbus/sensor_sweep.h"

namespace kelvara::probe_texts {

// Step 6: how long each chip takes from Start Convert T to DONE, polled as
// the sweep's wait polls, for a little longer than the sweep would wait.
inline constexpr int CONVERSION_POLL_MS = SWEEP_AWAIT_POLL_MS;
inline constexpr int CONVERSION_LIMIT_MS = 1500;

struct ConversionTime {
    bool measured = false;
    int error = 0;  // the bus code when the chip did not take or answer a poll
    bool done = false;
    bool at_once = false;  // DONE at the first poll
    std::int64_t ms = 0;   // elapsed at the poll that saw DONE
};

// The variable that names COM n's device: "KELVARA_COM3".
std::string env_name(int com_port);

// A reading for the bench: "21.5 C, 70.7 F".
std::string celsius_and_fahrenheit_text(std::int16_t word);

// A sensor's name made safe for a terminal: control characters, C1 ones in
// UTF-8 included, become '?'.
std::string terminal_text(const std::string& name);

// A calibration offset with its sign: "+0.25 C".
std::string offset_text(double offset);

// A bus code in words with its number: "no acknowledge of its address (code -13)".
std::string code_text(int code);

// The short reason for a failed open and what the person at the bench can do.
struct OpenAdvice {
    std::string reason;
    std::string advice;
};

OpenAdvice open_advice(int error, int com_port, const char* device, DeviceNameSource source);

// What the scan found at sensor n.
std::string entry_text(const SweepResult& scan, int n, const SensorSetting* setting);

// True when the sweep reads sensor n before the chip said it was done.
bool read_too_early(const ConversionTime& time, int n);

// Step 6's line for sensor n: the time, or what kept it from being measured.
std::string conversion_text(const ConversionTime& time, int n);

// "no chip answers", "1 chip answers", "3 chips answer".
std::string answer_count_text(int answers);

// The sensor address as the bench sees it: "0x90".
std::string address_text(int n);

}  // namespace kelvara::probe_texts
