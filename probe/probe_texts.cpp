#include "probe/probe_texts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/com_port.h"
#include "common/status_text.h"
#include "common/temperature.h"
#include "sensorbus/ds1621.h"
#include "sensorbus/sim_lines.h"

namespace kelvara::probe_texts {

// Step 6: how long each chip takes from Start Convert T to DONE, polled as
// the sweep's wait polls, for a little longer than the sweep would wait.

std::string env_name(int com_port)
{
    return "KELVARA_COM" + std::to_string(com_port);
}

// A reading for the bench: "21.5 C, 70.7 F".
std::string celsius_and_fahrenheit_text(std::int16_t word)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.1f C, %.1f F", celsius_from_word(word), fahrenheit_from_word(word));
    return text;
}

// A sensor's name made safe for a terminal: control characters, C1 ones in
// UTF-8 included, become '?'.
std::string terminal_text(const std::string& name)
{
    std::string text;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
            text += '?';
            ++i;
        }
        else {
            text += byte < 0x20 || byte == 0x7F ? '?' : name[i];
        }
    }
    return text;
}

std::string offset_text(double offset)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+.2f C", offset);
    return text;
}

std::string code_text(int code)
{
    const char* what = bus_fault_text(code);
    return std::string(what != nullptr ? what : "a bus error") + " (code " + std::to_string(code) + ")";
}

// The short reason for a failed open and what the person at the bench can do.

OpenAdvice open_advice(int error, int com_port, const char* device, DeviceNameSource source)
{
    const std::string env = env_name(com_port);
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case EIO: {
        std::string advice;
        if (std::strncmp(device, SIM_DEVICE_PREFIX, std::strlen(SIM_DEVICE_PREFIX)) == 0)
            advice = "A simulated port is sim: followed by up to eight comma-separated entries, "
                     "each a temperature, -, nak or hold: check " +
                     env + ".";
        else if (source == DeviceNameSource::environment)
            advice = "No such device: check the name in " + env +
                     ", that the serial adapter is plugged in and that its driver is loaded.";
        else if (source == DeviceNameSource::configuration)
            advice = "No such device: check the device in the configuration file, that the serial adapter "
                     "is plugged in and that its driver is loaded.";
        else
            advice = "No such device: check that the serial adapter is plugged in and its driver loaded, "
                     "or set " +
                     env + " to the device's name (a USB adapter is usually /dev/ttyUSB0).";
        return {"no such device", advice};
    }
    case EACCES:
    case EPERM:
        return {"permission denied", "Permission denied: add the user to the group that owns the device "
                                     "(dialout on Debian), then log in again."};
    case EBUSY:
        return {"held by another program",
                "Another program holds the port, usually kvserver (or kvpage while it reads): "
                "stop it, or probe another port."};
    case ENOTTY:
        return {"not a serial port",
                "Not a serial port: " + env + " must name a serial device such as /dev/ttyS0 or /dev/ttyUSB0."};
    default:
        return {std::strerror(error), "The system refused to open the device."};
    }
}

// What the scan found at sensor n.
std::string entry_text(const SweepResult& scan, int n, const SensorSetting* setting)
{
    const int convert_code = scan.convert_status[n - 1];
    const int read_code = scan.readings.status[Readings::slot(n)];
    switch (convert_code) {
    case 0:
        if (read_code == 0 && setting != nullptr)
            return "present, " + celsius_and_fahrenheit_text(scan.readings.word[Readings::slot(n)]) + " raw; " +
                   celsius_and_fahrenheit_text(
                       calibrated_word(scan.readings.word[Readings::slot(n)], setting->offset_word)) +
                   " calibrated (" + offset_text(setting->offset_celsius) + ")";
        if (read_code == 0)
            return "present, " + celsius_and_fahrenheit_text(scan.readings.word[Readings::slot(n)]);
        return "present, but its reading failed: " + code_text(read_code);
    case I2C_ERR_ADDRESS_NAK:
        return "absent";
    case I2C_ERR_NO_ACK:
        return "acknowledges its address but not a data byte (code " + std::to_string(I2C_ERR_NO_ACK) + ")";
    default:
        return code_text(convert_code);
    }
}

// True when the sweep reads sensor n before the chip said it was done.
bool read_too_early(const ConversionTime& time, int n)
{
    // DONE at the first poll was there before any read of the sweep could come.
    return time.measured && time.error == 0 && !time.at_once &&
           (!time.done || time.ms > sweep_pauses_before_read_ms(n));
}

std::string conversion_text(const ConversionTime& time, int n)
{
    if (time.error != 0)
        return "no answer to the poll of DONE: " + code_text(time.error);
    std::string text;
    if (!time.done)
        text = "not done after " + std::to_string(CONVERSION_LIMIT_MS) + " ms";
    else if (time.at_once)
        text = "done by the first poll, under " + std::to_string(CONVERSION_POLL_MS) + " ms";
    else
        text = std::to_string(time.ms) + " ms";
    if (read_too_early(time, n))
        text += ", longer than the " + std::to_string(sweep_pauses_before_read_ms(n)) +
                " ms the sweep waits before reading it";
    return text;
}

std::string answer_count_text(int answers)
{
    if (answers == 0)
        return "no chip answers";
    return answers == 1 ? "1 chip answers" : std::to_string(answers) + " chips answer";
}

// The sensor address as the bench sees it: "0x90".
std::string address_text(int n)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", ds1621::address(n));
    return text;
}

}  // namespace kelvara::probe_texts
