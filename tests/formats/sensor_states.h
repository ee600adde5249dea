/*
 * Holds the expected outputs for each sensor state in one hand-written table: for each case the
 * readings, the full metrics text, the full JSON document and the cards' markup. The metrics
 * strings are assembled from the shared heads below, so a failed sensor shows a status line and no
 * temperature line while the Celsius head still appears. Words are 1/256 degree Celsius as in
 * readings_of: 0x1580 is 21.5 C, 0x1400 is 20.0 C and -0x80 is -0.5 C. Each error code appears in
 * three forms: a short JSON error text, a longer card failure text and an Er-code.
 */
#pragma once
// Every state a sensor can be in, with the metrics text, the JSON document and
// the page's cards each gives, written out by hand: the one table every
// rendering is checked against.

#include <string>
#include <vector>

#include "common/status_text.h"
#include "tests/formats/readings_of.h"

namespace kelvara::test {

// Inline, so each including file shares one string; every metrics text starts with it, followed by
// one status line per sensor of the range in sensor order, 0 for a good reading.
inline const std::string STATUS_HEAD =
    "# HELP kelvara_sensor_status Bus status of the sensor's last reading: 0, or the negative bus code.\n"
    "# TYPE kelvara_sensor_status gauge\n";
// Comes after the status lines even when no sensor has a temperature, as in the "absent" and
// "hold" cases; only sensors with status 0 get a line under it.
inline const std::string CELSIUS_HEAD =
    "# HELP kelvara_temperature_celsius Temperature the sensor reported, in degrees Celsius.\n"
    "# TYPE kelvara_temperature_celsius gauge\n";
// Ends every metrics text; its fixed 0.55 means a rendering compared against this table must be
// given a sweep duration of 0.55 seconds.
inline const std::string DURATION =
    "# HELP kelvara_sweep_duration_seconds Time taken to read the sensors for this scrape.\n"
    "# TYPE kelvara_sweep_duration_seconds gauge\n"
    "kelvara_sweep_duration_seconds 0.55\n";

struct FormatCase {
    const char* state;
    Readings readings;
    // Prints Celsius at full precision and with no trailing .0: 0x1400 gives 20 and 32767 gives
    // 127.99609375.
    std::string metrics;
    // In these cases celsius keeps at least one decimal and fahrenheit is rounded to one: 32767
    // gives 127.99609375 and 262.4; a failure carries status and error instead of the two
    // temperatures.
    std::string json;
    // Rounds to one decimal, so 32767 shows as 128.0 while the metrics keep 127.99609375; a failed
    // sensor gets the class "sensor failed", a failure text and its Er-code.
    std::string cards;  // every sensor named "Sensor N", in Celsius
};

// Returns the same table on every call; the vector is built on the first call and lives to the
// program's end, so references into it stay valid.
inline const std::vector<FormatCase>& format_cases()
{
    // Cases cover the bus codes -11 to -14 and -20, kvserver's -30, the adapter's -17 and -18, and
    // -99, which renders as "unknown status" in JSON and "unknown failure" on a card.
    static const std::vector<FormatCase> cases = {
        {"present", readings_of(1, 1, {{0x1580, 0}}),
         STATUS_HEAD + "kelvara_sensor_status{sensor=\"1\"} 0\n" + CELSIUS_HEAD +
             "kelvara_temperature_celsius{sensor=\"1\"} 21.5\n" + DURATION,
         R"({"sensors":[{"sensor":1,"status":0,"celsius":21.5,"fahrenheit":70.7}]})",
         "<div class=\"sensor\"><span class=\"name\">Sensor 1</span> "
         "<span class=\"value\">21.5&nbsp;&#176;C</span></div>\n"},
        {"absent", readings_of(6, 6, {{0, -13}}),
         STATUS_HEAD + "kelvara_sensor_status{sensor=\"6\"} -13\n" + CELSIUS_HEAD + DURATION,
         R"({"sensors":[{"sensor":6,"status":-13,"error":"address not acknowledged"}]})",
         "<div class=\"sensor failed\"><span class=\"name\">Sensor 6</span> "
         "<span class=\"failure\">no chip answers at this address</span> "
         "<span class=\"code\">Er-13</span></div>\n"},
        {"nak", readings_of(1, 2, {{0x1400, 0}, {0, -12}}),
         STATUS_HEAD + "kelvara_sensor_status{sensor=\"1\"} 0\nkelvara_sensor_status{sensor=\"2\"} -12\n" +
             CELSIUS_HEAD + "kelvara_temperature_celsius{sensor=\"1\"} 20\n" + DURATION,
         R"({"sensors":[{"sensor":1,"status":0,"celsius":20.0,"fahrenheit":68.0},)"
         R"({"sensor":2,"status":-12,"error":"no acknowledge"}]})",
         "<div class=\"sensor\"><span class=\"name\">Sensor 1</span> "
         "<span class=\"value\">20.0&nbsp;&#176;C</span></div>\n"
         "<div class=\"sensor failed\"><span class=\"name\">Sensor 2</span> "
         "<span class=\"failure\">the chip did not acknowledge a byte</span> "
         "<span class=\"code\">Er-12</span></div>\n"},
        {"hold", readings_of(1, 2, {{0, -11}, {0, -11}}),
         STATUS_HEAD + "kelvara_sensor_status{sensor=\"1\"} -11\nkelvara_sensor_status{sensor=\"2\"} -11\n" +
             CELSIUS_HEAD + DURATION,
         R"({"sensors":[{"sensor":1,"status":-11,"error":"bus busy"},)"
         R"({"sensor":2,"status":-11,"error":"bus busy"}]})",
         "<div class=\"sensor failed\"><span class=\"name\">Sensor 1</span> "
         "<span class=\"failure\">the data line is held low</span> "
         "<span class=\"code\">Er-11</span></div>\n"
         "<div class=\"sensor failed\"><span class=\"name\">Sensor 2</span> "
         "<span class=\"failure\">the data line is held low</span> "
         "<span class=\"code\">Er-11</span></div>\n"},
        {"port busy", readings_of(2, 3, {{0, -14}, {0, -14}}),
         STATUS_HEAD + "kelvara_sensor_status{sensor=\"2\"} -14\nkelvara_sensor_status{sensor=\"3\"} -14\n" +
             CELSIUS_HEAD + DURATION,
         R"({"sensors":[{"sensor":2,"status":-14,"error":"SDA mismatch"},)"
         R"({"sensor":3,"status":-14,"error":"SDA mismatch"}]})",
         "<div class=\"sensor failed\"><span class=\"name\">Sensor 2</span> "
         "<span class=\"failure\">the port could not be used, or the data line does not follow</span> "
         "<span class=\"code\">Er-14</span></div>\n"
         "<div class=\"sensor failed\"><span class=\"name\">Sensor 3</span> "
         "<span class=\"failure\">the port could not be used, or the data line does not follow</span> "
         "<span class=\"code\">Er-14</span></div>\n"},
        {"no answer from kvserver", readings_of(1, 2, {{0, STATUS_NO_ANSWER}, {0, STATUS_NO_ANSWER}}),
         STATUS_HEAD + "kelvara_sensor_status{sensor=\"1\"} -30\nkelvara_sensor_status{sensor=\"2\"} -30\n" +
             CELSIUS_HEAD + DURATION,
         R"({"sensors":[{"sensor":1,"status":-30,"error":"no answer from kvserver"},)"
         R"({"sensor":2,"status":-30,"error":"no answer from kvserver"}]})",
         "<div class=\"sensor failed\"><span class=\"name\">Sensor 1</span> "
         "<span class=\"failure\">kvserver did not answer</span> "
         "<span class=\"code\">Er-30</span></div>\n"
         "<div class=\"sensor failed\"><span class=\"name\">Sensor 2</span> "
         "<span class=\"failure\">kvserver did not answer</span> "
         "<span class=\"code\">Er-30</span></div>\n"},
        {"mixed, below zero and the extremes", readings_of(1, 4, {{-0x80, 0}, {0, -20}, {-32768, 0}, {32767, 0}}),
         STATUS_HEAD +
             "kelvara_sensor_status{sensor=\"1\"} 0\nkelvara_sensor_status{sensor=\"2\"} -20\n"
             "kelvara_sensor_status{sensor=\"3\"} 0\nkelvara_sensor_status{sensor=\"4\"} 0\n" +
             CELSIUS_HEAD +
             "kelvara_temperature_celsius{sensor=\"1\"} -0.5\n"
             "kelvara_temperature_celsius{sensor=\"3\"} -128\n"
             "kelvara_temperature_celsius{sensor=\"4\"} 127.99609375\n" +
             DURATION,
         R"({"sensors":[{"sensor":1,"status":0,"celsius":-0.5,"fahrenheit":31.1},)"
         R"({"sensor":2,"status":-20,"error":"stop failed"},)"
         R"({"sensor":3,"status":0,"celsius":-128.0,"fahrenheit":-198.4},)"
         R"({"sensor":4,"status":0,"celsius":127.99609375,"fahrenheit":262.4}]})",
         "<div class=\"sensor\"><span class=\"name\">Sensor 1</span> "
         "<span class=\"value\">-0.5&nbsp;&#176;C</span></div>\n"
         "<div class=\"sensor failed\"><span class=\"name\">Sensor 2</span> "
         "<span class=\"failure\">the data line did not rise at the stop</span> "
         "<span class=\"code\">Er-20</span></div>\n"
         "<div class=\"sensor\"><span class=\"name\">Sensor 3</span> "
         "<span class=\"value\">-128.0&nbsp;&#176;C</span></div>\n"
         "<div class=\"sensor\"><span class=\"name\">Sensor 4</span> "
         "<span class=\"value\">128.0&nbsp;&#176;C</span></div>\n"},
        {"an I2C adapter's codes", readings_of(1, 2, {{0, I2C_ERR_TIMEOUT}, {0, I2C_ERR_DRIVER_OWNS}}),
         STATUS_HEAD + "kelvara_sensor_status{sensor=\"1\"} -17\nkelvara_sensor_status{sensor=\"2\"} -18\n" +
             CELSIUS_HEAD + DURATION,
         R"({"sensors":[{"sensor":1,"status":-17,"error":"timed out"},)"
         R"({"sensor":2,"status":-18,"error":"driver owns address"}]})",
         "<div class=\"sensor failed\"><span class=\"name\">Sensor 1</span> "
         "<span class=\"failure\">the adapter timed out or was unplugged</span> "
         "<span class=\"code\">Er-17</span></div>\n"
         "<div class=\"sensor failed\"><span class=\"name\">Sensor 2</span> "
         "<span class=\"failure\">the kernel's ds1621 driver owns this chip: read it with kind = hwmon, or unbind "
         "the driver</span> "
         "<span class=\"code\">Er-18</span></div>\n"},
        {"a code outside the table", readings_of(8, 8, {{0, -99}}),
         STATUS_HEAD + "kelvara_sensor_status{sensor=\"8\"} -99\n" + CELSIUS_HEAD + DURATION,
         R"({"sensors":[{"sensor":8,"status":-99,"error":"unknown status"}]})",
         "<div class=\"sensor failed\"><span class=\"name\">Sensor 8</span> "
         "<span class=\"failure\">unknown failure</span> "
         "<span class=\"code\">Er-99</span></div>\n"},
    };
    // A const reference: callers read the shared table and cannot change it.
    return cases;
}

}  // namespace kelvara::test
