/*
 * Checks the text renderings of a sweep against hand-written expected strings: format_readings
 * gives one entry per slot of the readings' range, either a temperature or an Er-code, each
 * followed by a space, and degrees_text gives the rounded value alone. Cases come from readings_of
 * tables, from sweeps of a simulated bus through sweep_sensors, and from a 0..9 range that also
 * goes through sensor_lines, readings_json, metrics_text and sensor_cards_html. Words are 1/256
 * degree Celsius: 0x1580 is 5504/256 = 21.5 C, which is 21.5 * 1.8 + 32 = 70.7 F.
 */
#include "formats/readings_text.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "formats/metrics_text.h"
#include "formats/readings_html.h"
#include "formats/readings_json.h"
#include "sensorbus/i2c_bus.h"
#include "sensorbus/sensor_sweep.h"
#include "tests/formats/readings_of.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

using test::readings_of;

TEST(FormatReadings, OneEntryPerSlotOfTheRange)
{
    // Each case holds a sweep, the two flags passed to format_readings and the whole expected
    // line; HTML entries put the byte 0xB0 before the unit where plain ones put a space.
    struct Case {
        Readings sweep;
        bool html;
        bool fahrenheit;
        std::string expected;
    } cases[] = {
        {readings_of(1, 3, {{0x1580, 0}, {0, -13}, {0x1980, 0}}), false, false, "21.5 C Er-13 25.5 C "},
        {readings_of(1, 3, {{0x1580, 0}, {0, -13}, {0x1980, 0}}), true, true,
         "70.7\xB0"
         "F Er-13 77.9\xB0"
         "F "},
        {readings_of(2, 2, {{-0x80, 0}}), false, false, "-0.5 C "},
        {readings_of(8, 8, {{0x7D00, 0}}), false, true, "257.0 F "},
        {readings_of(1, 2, {{0, -11}, {0, -20}}), true, false, "Er-11 Er-20 "},
        // A code of the kvserver path, beyond the bus's own.
        {readings_of(4, 5, {{0, -30}, {0, -30}}), false, false, "Er-30 Er-30 "},
        // Extremes of the word: the entry grows, nothing is cut.
        {readings_of(1, 2, {{-32768, 0}, {32767, 0}}), false, true, "-198.4 F 262.4 F "},
        {readings_of(2, 1, {}), false, false, ""},
    };
    // The expected text is streamed with a failure so the failing case can be told apart; the
    // reversed range 2..1 expects an empty string.
    for (const auto& c : cases)
        EXPECT_EQ(format_readings(c.sweep, c.html, c.fahrenheit), c.expected) << c.expected;
}

// Readings made for 0..9 hold sensors 1 to 8: every rendering shows those
// eight and reads no slot beside them.
TEST(FormatReadings, EveryRenderingOfARangeBeyondTheSensorsShowsTheEight)
{
    // The range 0..9 is wider than the sensors; the expected outputs below hold only sensors 1 to
    // 8, so sensors() and slot must keep to those eight.
    Readings readings = Readings::of_range(0, 9);
    // A word of n * 256 is exactly n.0 C, so each entry shows its own sensor number, padded to
    // four columns as " 1.0".
    for (int n : readings.sensors())
        readings.word[Readings::slot(n)] = static_cast<std::int16_t>(n * 256);
    // Sensor 8's error replaces its 8.0 C in every rendering: "Er-13" in the line, "Error -13" in
    // sensor_lines.
    readings.status[Readings::slot(8)] = -13;
    EXPECT_EQ(format_readings(readings, false, false), " 1.0 C  2.0 C  3.0 C  4.0 C  5.0 C  6.0 C  7.0 C Er-13 ");
    EXPECT_EQ(sensor_lines(readings, false), "Sensor n.1:  1.0 C\nSensor n.2:  2.0 C\nSensor n.3:  3.0 C\n"
                                             "Sensor n.4:  4.0 C\nSensor n.5:  5.0 C\nSensor n.6:  6.0 C\n"
                                             "Sensor n.7:  7.0 C\nSensor n.8: Error -13\n");
    // JSON and metrics are searched, not matched whole: only the absence of sensors 0 and 9 and
    // the status of sensor 8 are checked.
    const std::string json = readings_json(readings);
    EXPECT_EQ(json.find(R"("sensor":0)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("sensor":8,"status":-13)"), std::string::npos) << json;
    EXPECT_EQ(json.find(R"("sensor":9)"), std::string::npos) << json;
    const std::string metrics = metrics_text(readings, std::chrono::duration<double>(0.5));
    EXPECT_EQ(metrics.find("sensor=\"0\""), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("kelvara_sensor_status{sensor=\"8\"} -13"), std::string::npos) << metrics;
    EXPECT_EQ(metrics.find("sensor=\"9\""), std::string::npos) << metrics;
    SensorNames names;
    const std::string cards = sensor_cards_html(readings, names, false);
    // The count of "<div" openings stands for the number of cards, which must be eight.
    std::size_t count = 0;
    for (std::size_t at = cards.find("<div"); at != std::string::npos; at = cards.find("<div", at + 1))
        ++count;
    EXPECT_EQ(count, 8U) << cards;
}

TEST(FormatReadings, OneEntryPerSensorOnTheSimulatedBus)
{
    // In these device strings a number is degrees Celsius, "-" gives Er-13, "nak" Er-12 and "hold"
    // makes every sensor Er-11, as the expected lines show; -25 C gives -13.0 F and -55 C gives
    // -67.0 F.
    struct Case {
        const char* device;  // on COM3
        bool html;
        bool fahrenheit;
        int first;
        int last;
        int com_port;
        std::string expected;
    } cases[] = {
        {"sim:21.5,-,25.5", false, false, 1, 3, 3, "21.5 C Er-13 25.5 C "},
        {"sim:21.5,-,25.5", false, true, 1, 3, 3, "70.7 F Er-13 77.9 F "},
        {"sim:21.5,-,25.5", true, false, 1, 3, 3,
         "21.5\xB0"
         "C Er-13 25.5\xB0"
         "C "},
        {"sim:21.5,-,25.5", true, true, 3, 3, 3,
         "77.9\xB0"
         "F "},
        {"sim:0,-0.5,-25,125", false, false, 1, 4, 3, " 0.0 C -0.5 C -25.0 C 125.0 C "},
        {"sim:-25", false, true, 1, 1, 3, "-13.0 F "},
        {"sim:20,nak", false, false, 1, 2, 3, "20.0 C Er-12 "},
        {"sim:hold,20", false, false, 1, 2, 3, "Er-11 Er-11 "},
        {"sim:21.5", false, false, 1, 1, 5, "Er-14 "},
        {"sim:21.5", false, false, 2, 1, 3, ""},
        {"sim:1,2,3,4,5,6,7,8", false, false, 6, 8, 3, " 6.0 C  7.0 C  8.0 C "},
        {"sim:-55,-55,-55,-55,-55,-55,-55,-55", true, true, 1, 8, 3,
         "-67.0\xB0"
         "F -67.0\xB0"
         "F -67.0\xB0"
         "F -67.0\xB0"
         "F -67.0\xB0"
         "F -67.0\xB0"
         "F "
         "-67.0\xB0"
         "F -67.0\xB0"
         "F "},
    };
    for (const auto& c : cases) {
        // COM3 is the device's; another port has none the bus could open.
        const Readings sweep = sweep_sensors(LineDevice{c.com_port == 3 ? c.device : nullptr}, c.first, c.last);
        // With a null device every sensor of the range is Er-14, as in the case on port 5.
        EXPECT_EQ(format_readings(sweep, c.html, c.fahrenheit), c.expected)
            << c.device << " " << c.first << "-" << c.last;
    }
}

TEST(FormatReadings, PortHeldElsewhereGivesErrorEntries)
{
    // While holder keeps the device open the sweep cannot use it and gets Er-14 for both sensors;
    // close must come before the second sweep, which then reads 21.5 and 22.0.
    const LineDevice com2_device{"sim:21.5,22"};
    I2CBus holder;
    holder.open(com2_device);
    EXPECT_EQ(format_readings(sweep_sensors(com2_device, 1, 2), false, false), "Er-14 Er-14 ");
    holder.close();
    EXPECT_EQ(format_readings(sweep_sensors(com2_device, 1, 2), false, false), "21.5 C 22.0 C ");
}

// The word is divided by 256 and padded to four columns: 64 is 0.25 C and shows as " 0.2", -4551
// is -17.78 and rounds to -17.8, 25600 is 100 C and 212.0 F, and -32768 outgrows the width as
// -128.0.
TEST(DegreesText, RoundsToOneDecimalInFourColumns)
{
    const struct {
        std::int16_t word;
        bool fahrenheit;
        const char* text;
    } cases[] = {
        {0, false, " 0.0 C"},      {-32768, false, "-128.0 C"}, {64, false, " 0.2 C"}, {-64, false, "-0.2 C"},
        {-4551, false, "-17.8 C"}, {25600, true, "212.0 F"},    {0, true, "32.0 F"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(degrees_text(c.word, c.fahrenheit), c.text) << c.word;
}

}  // namespace
}  // namespace kelvara
