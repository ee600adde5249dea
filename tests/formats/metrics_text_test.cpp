// The metrics text of readings, for every state a sensor can be in, checked
// exactly and by Prometheus's own checker.

#include "formats/metrics_text.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include "tests/formats/sensor_names_cases.h"
#include "tests/formats/sensor_states.h"
#include "tests/cgi/web_server.h"
#include "tests/support/child_process.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using test::format_cases;

// Each case pairs one sensor state's readings with the whole expected text, so the 550 ms passed
// here is the sweep duration those expected texts were written for; the state names the failing
// case.
TEST(MetricsText, EachSensorStateExactly)
{
    for (const auto& c : format_cases())
        EXPECT_EQ(metrics_text(c.readings, 550ms), c.metrics) << c.state;
}

// The value of a one-sample gauge as prometheus-cpp's TextSerializer writes it.
std::string reference_value(double value)
{
    // A gauge family needs a name, help and type before TextSerializer writes it; the one-letter
    // name keeps the sample line down to "x <value>".
    prometheus::MetricFamily family;
    family.name = "x";
    family.help = "x";
    family.type = prometheus::MetricType::Gauge;
    family.metric.emplace_back();
    family.metric.back().gauge.value = value;
    const std::string text = prometheus::TextSerializer().Serialize({family});
    // Searching for "\nx " finds the line that starts with the name, which is the sample line;
    // adding 3 skips the newline, the name and the space, leaving the value with its trailing
    // newline.
    return text.substr(text.rfind("\nx ") + 3);
}

std::string last_value(const std::string& text)
{
    // Everything after the last space: for a text that ends in a sample line, this is the value
    // with its newline, which matches the form of reference_value's result.
    return text.substr(text.rfind(' ') + 1);
}

// Every value is written as prometheus-cpp writes it: every word a chip can
// give, and sweep durations from the shortest to the odd.
TEST(MetricsText, ValuesAsPrometheusCppWritesThem)
{
    // All 65536 signed 16-bit words; word / 256.0 is the Celsius value, e.g. 0x1580 = 5504 gives
    // 21.5.
    for (int word = std::numeric_limits<std::int16_t>::min(); word <= std::numeric_limits<std::int16_t>::max();
         ++word) {
        const std::string text = metrics_text(test::readings_of(1, 1, {{static_cast<std::int16_t>(word), 0}}), 550ms);
        // Cutting at the duration family's HELP line drops the sweep duration, so the last value
        // left is the temperature sample; the cut also removes that sample's newline, which is why
        // one is appended before last_value.
        const std::string celsius = text.substr(0, text.find("\n# HELP kelvara_sweep_duration_seconds"));
        // ASSERT stops at the first mismatching word rather than reporting up to 65536 failures.
        ASSERT_EQ(last_value(celsius + "\n"), reference_value(word / 256.0)) << word;
    }
    // Durations that stress the formatting: zero, very small and very large magnitudes, the
    // smallest subnormal, a negative, NaN and both infinities.
    const double seconds[] = {0.0,
                              0.55,
                              1e-7,
                              0.000123456789,
                              12.5,
                              1.0 / 3,
                              123456789.0,
                              1e21,
                              5e-324,
                              -0.25,
                              std::nan(""),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
    for (const double s : seconds) {
        // Status -13 makes the one sensor fail, so it has no temperature sample and the text's
        // last value is the sweep duration.
        const std::string text = metrics_text(test::readings_of(1, 1, {{0, -13}}), std::chrono::duration<double>(s));
        EXPECT_EQ(last_value(text), reference_value(s)) << s;
    }
}

// A station file's names go on both sensor families as a second label,
// escaped as the exposition format requires, exactly once.
// A DS1621's half degrees as ever, a 12-bit chip's sixteenths in full.
TEST(MetricsText, TwelveBitWordsInFullHalfDegreesAsBefore)
{
    // Words are 1/256 degree: 0x1500 = 5376 gives 21, written without a decimal point; 5392 gives
    // 21.0625 and -14064 gives -54.9375, with every sixteenth kept.
    const struct {
        std::int16_t word;
        const char* celsius;
    } cases[] = {
        {0x1580, "21.5"}, {0x1500, "21"},   {-0x80, "-0.5"},      {-32768, "-128"},    {5392, "21.0625"},
        {16, "0.0625"},   {-16, "-0.0625"}, {-14064, "-54.9375"}, {32752, "127.9375"}, {-2592, "-10.125"},
    };
    for (const auto& c : cases) {
        const std::string text = metrics_text(test::readings_of(1, 1, {{c.word, 0}}), 550ms);
        // The search includes the sensor label and a newline on each side, so a longer value such
        // as 21.50, or the same value on another series, cannot match.
        EXPECT_NE(text.find(std::string("\nkelvara_temperature_celsius{sensor=\"1\"} ") + c.celsius + "\n"),
                  std::string::npos)
            << c.word << "\n"
            << text;
    }
}

// Sensor 1 takes each hostile name and sensor 2 keeps "Sensor 2"; c.metrics is the name as the
// exposition format must escape it.
TEST(MetricsText, NamesEscapedExactlyOnce)
{
    for (const auto& c : test::name_cases()) {
        SCOPED_TRACE(c.what);
        const SensorNames names = test::names_with_first(c.name);
        // Sensor 2's status -13 shows only in the status family: a failed sensor has no
        // temperature sample, so the Celsius family lists sensor 1 alone.
        EXPECT_EQ(metrics_text(test::readings_of(1, 2, {{0x1580, 0}, {0, -13}}), 550ms, &names),
                  test::STATUS_HEAD + "kelvara_sensor_status{sensor=\"1\",name=\"" + c.metrics + "\"} 0\n" +
                      "kelvara_sensor_status{sensor=\"2\",name=\"Sensor 2\"} -13\n" + test::CELSIUS_HEAD +
                      "kelvara_temperature_celsius{sensor=\"1\",name=\"" + c.metrics + "\"} 21.5\n" + test::DURATION);
    }
}

// Sensors the station's file does not list are not in the text at all.
TEST(MetricsText, LeftOutSensorsAreNotThere)
{
    SensorNames names = test::names_with_first("Inlet");
    // left_out is indexed from zero, so index 1 is sensor 2; sensors 1 and 3 remain, and 0x1400 =
    // 5120 gives 20 for sensor 3.
    names.left_out[1] = true;
    EXPECT_EQ(metrics_text(test::readings_of(1, 3, {{0x1580, 0}, {0, -13}, {0x1400, 0}}), 550ms, &names),
              test::STATUS_HEAD + "kelvara_sensor_status{sensor=\"1\",name=\"Inlet\"} 0\n" +
                  "kelvara_sensor_status{sensor=\"3\",name=\"Sensor 3\"} 0\n" + test::CELSIUS_HEAD +
                  "kelvara_temperature_celsius{sensor=\"1\",name=\"Inlet\"} 21.5\n" +
                  "kelvara_temperature_celsius{sensor=\"3\",name=\"Sensor 3\"} 20\n" + test::DURATION);
}

const std::string SERVER_UP_HEAD =
    "# HELP kelvara_server_up Whether kvserver answered for this scrape: 1, or 0 when it did not.\n"
    "# TYPE kelvara_server_up gauge\n";
const std::string INFO_HEAD = "# HELP kelvara_station_info The station's id and name and kvpage's version; always 1.\n"
                              "# TYPE kelvara_station_info gauge\n";
const std::string INFO = INFO_HEAD + "kelvara_station_info{id=\"gh\",name=\"Greenhouse\",version=\"1.2\"} 1\n";

// The station's health: kvserver's answer once, the sweep's time only when
// there was a sweep, and no sensor series for readings that never came.
TEST(MetricsText, TheStationsHealthOnceAndNoSensorsWithoutAnAnswer)
{
    const Readings one = test::readings_of(1, 1, {{0x1580, 0}});
    const std::string sensor = test::STATUS_HEAD + "kelvara_sensor_status{sensor=\"1\"} 0\n" + test::CELSIUS_HEAD +
                               "kelvara_temperature_celsius{sensor=\"1\"} 21.5\n" + test::DURATION;
    // With an answer, server_up 1 and the info family follow the sensor families; not_asked drops
    // server_up entirely; no_answer, with readings that failed with -30, leaves only server_up 0
    // and info, with no sensor or duration lines.
    const struct {
        ServerAnswer server;
        Readings readings;
        std::string text;
    } cases[] = {
        {ServerAnswer::answered, one, sensor + SERVER_UP_HEAD + "kelvara_server_up 1\n" + INFO},
        {ServerAnswer::not_asked, one, sensor + INFO},
        {ServerAnswer::no_answer, failed_readings(1, 1, -30), SERVER_UP_HEAD + "kelvara_server_up 0\n" + INFO},
    };
    for (const auto& c : cases) {
        StationMetrics station{c.server, "gh", "Greenhouse", "1.2"};
        EXPECT_EQ(metrics_text(c.readings, 550ms, nullptr, &station), c.text) << static_cast<int>(c.server);
    }
}

TEST(MetricsText, TheStationsNameIsEscapedExactlyOnce)
{
    for (const auto& c : test::name_cases()) {
        SCOPED_TRACE(c.what);
        StationMetrics station{ServerAnswer::not_asked, "gh", c.name, "1.2"};
        const std::string text = metrics_text(test::readings_of(1, 1, {{0, -13}}), 550ms, nullptr, &station);
        // Only the text from the info family's HELP line onward is compared, since the sensor part
        // does not carry the station's name.
        EXPECT_EQ(text.substr(text.find(INFO_HEAD)),
                  INFO_HEAD + "kelvara_station_info{id=\"gh\",name=\"" + c.metrics + "\",version=\"1.2\"} 1\n");
    }
}

// Each bound a sensor has, as its own series with the sensor's labels; a
// sensor without one, and a failed sensor's reading, change nothing else.
TEST(MetricsText, BandsOnlyForTheSensorsThatHaveThem)
{
    SensorNames names = test::names_with_first("Bench");
    names.band[0] = SensorBand{5.0, 30.0};
    // Sensor 3 has only a high bound and a failed reading, yet still gets its high series; sensor
    // 2 has no band and appears in neither bound family; 0x1f80 = 8064 gives 31.5 for sensor 1.
    names.band[2] = SensorBand{std::nullopt, -2.5};
    EXPECT_EQ(metrics_text(test::readings_of(1, 3, {{0x1f80, 0}, {0x1400, 0}, {0, -13}}), 550ms, &names),
              test::STATUS_HEAD + "kelvara_sensor_status{sensor=\"1\",name=\"Bench\"} 0\n" +
                  "kelvara_sensor_status{sensor=\"2\",name=\"Sensor 2\"} 0\n" +
                  "kelvara_sensor_status{sensor=\"3\",name=\"Sensor 3\"} -13\n" + test::CELSIUS_HEAD +
                  "kelvara_temperature_celsius{sensor=\"1\",name=\"Bench\"} 31.5\n" +
                  "kelvara_temperature_celsius{sensor=\"2\",name=\"Sensor 2\"} 20\n" +
                  "# HELP kelvara_temperature_low_celsius Lowest temperature the sensor should read (its low), in "
                  "degrees Celsius.\n# TYPE kelvara_temperature_low_celsius gauge\n"
                  "kelvara_temperature_low_celsius{sensor=\"1\",name=\"Bench\"} 5\n"
                  "# HELP kelvara_temperature_high_celsius Highest temperature the sensor should read (its high), in "
                  "degrees Celsius.\n# TYPE kelvara_temperature_high_celsius gauge\n"
                  "kelvara_temperature_high_celsius{sensor=\"1\",name=\"Bench\"} 30\n"
                  "kelvara_temperature_high_celsius{sensor=\"3\",name=\"Sensor 3\"} -2.5\n" +
                  test::DURATION);
}

// Prometheus's own checker (the lint included) accepts every metrics text.
TEST(MetricsText, PromtoolAcceptsEachState)
{
    const std::string promtool = test::find_program("promtool", {"/usr/bin/promtool"});
    // An empty path from find_program means promtool was not found, so the test is skipped rather
    // than failed.
    if (promtool.empty())
        GTEST_SKIP() << "promtool is not installed (scripts/install-deps.sh installs prometheus)";
    for (const auto& c : format_cases()) {
        test::ChildCommand command;
        command.argv = {promtool, "check", "metrics"};
        command.env = {"PATH=/usr/bin:/bin"};
        command.input = metrics_text(c.readings, 550ms);
        const auto checked = test::run_child(command, 30s);
        // timed_out is checked apart from the exit status, so a promtool that hangs past 30 s is
        // reported as such for the state being checked.
        EXPECT_FALSE(checked.timed_out) << c.state;
        EXPECT_EQ(checked.exit_status, 0) << c.state << "\n" << checked.out << checked.err;
    }
    // And the hostile names, all in one text.
    SensorNames names;
    // The loop is bounded by both the number of hostile cases and the size of names.name, so
    // neither is read past its end.
    for (std::size_t i = 0; i < test::name_cases().size() && i < names.name.size(); ++i)
        names.name[i] = test::name_cases()[i].name;
    test::ChildCommand command;
    command.argv = {promtool, "check", "metrics"};
    command.env = {"PATH=/usr/bin:/bin"};
    names.band[0] = SensorBand{5.0, 30.0};
    StationMetrics station{ServerAnswer::answered, "gh", test::name_cases().back().name, "1.2"};
    // Eight sensors that all failed with -13, plus sensor 1's band and an answered kvserver, put
    // status, bound, server_up and info families with hostile labels into one text.
    command.input = metrics_text(failed_readings(1, 8, -13), 550ms, &names, &station);
    const auto checked = test::run_child(command, 30s);
    EXPECT_FALSE(checked.timed_out);
    EXPECT_EQ(checked.exit_status, 0) << command.input << checked.out << checked.err;
}

}  // namespace
}  // namespace kelvara
