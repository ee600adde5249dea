// The JSON documents of readings: every state a sensor can be in, checked
// exactly and through a parser, the one-decimal Fahrenheit value, means and
// refusals.

#include "formats/readings_json.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/formats/readings_of.h"
#include "tests/formats/sensor_names_cases.h"
#include "tests/formats/sensor_states.h"

namespace kelvara {
namespace {

using test::format_cases;

TEST(JsonText, EachSensorStateExactly)
{
    for (const auto& c : format_cases())
        EXPECT_EQ(readings_json(c.readings), c.json) << c.state;
}

// Whatever the states, the document parses, has one entry per sensor of the
// range in order, and a temperature exactly where the status is 0.
TEST(JsonText, ParsesWithOneEntryPerSensor)
{
    for (const auto& c : format_cases()) {
        SCOPED_TRACE(c.state);
        const auto document = nlohmann::json::parse(readings_json(c.readings));
        ASSERT_TRUE(document.contains("sensors"));
        const auto& sensors = document["sensors"];
        ASSERT_EQ(sensors.size(), static_cast<std::size_t>(c.readings.last() - c.readings.first() + 1));
        for (std::size_t i = 0; i < sensors.size(); ++i) {
            const int n = c.readings.first() + static_cast<int>(i);
            const int status = c.readings.status[static_cast<std::size_t>(n - 1)];
            EXPECT_EQ(sensors[i]["sensor"], n);
            EXPECT_EQ(sensors[i]["status"], status);
            EXPECT_EQ(sensors[i].contains("celsius"), status == 0);
            EXPECT_EQ(sensors[i].contains("fahrenheit"), status == 0);
            EXPECT_EQ(sensors[i].contains("error"), status != 0);
        }
    }
}

// The one-decimal Fahrenheit value is the one the text lines print.
TEST(ShownFahrenheit, AsTheLinesRoundIt)
{
    const struct {
        std::int16_t word;
        double fahrenheit;
    } cases[] = {
        {0x1580, 70.7}, {0x1980, 77.9}, {-0x80, 31.1}, {0, 32.0}, {-6400, -13.0}, {-32768, -198.4}, {32767, 262.4},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(shown_fahrenheit(c.word), c.fahrenheit) << c.word;
    // Every word, ties included: the value prints as the line shows it.
    for (int word = -32768; word <= 32767; ++word) {
        char line[32];
        char shown[32];
        std::snprintf(line, sizeof line, "%4.1f", word * 0.00703125 + 32);
        std::snprintf(shown, sizeof shown, "%4.1f", shown_fahrenheit(static_cast<std::int16_t>(word)));
        ASSERT_STREQ(shown, line) << word;
    }
}

// A 12-bit chip's words (whole 1/16 degrees) are exact in four decimals of
// Fahrenheit: 32 + k x 0.1125 for the word 16 k, worked out in integers here.
TEST(ReadingFahrenheit, SixteenthsInFullEveryOtherWordAsTheLines)
{
    for (int word = -32768; word <= 32767; ++word) {
        if (word % 16 == 0 && word % 128 != 0)
            continue;  // sixteenths: below
        const auto w = static_cast<std::int16_t>(word);
        ASSERT_EQ(reading_fahrenheit(w), shown_fahrenheit(w)) << word;
    }
    for (int k = -2048; k < 2048; ++k) {
        if (k % 8 == 0)
            continue;  // half degrees: one decimal, above
        const long ten_thousandths = 320000L + k * 1125L;
        char exact[32];
        std::snprintf(exact, sizeof exact, "%s%ld.%04ld", ten_thousandths < 0 ? "-" : "",
                      std::labs(ten_thousandths) / 10000, std::labs(ten_thousandths) % 10000);
        ASSERT_EQ(reading_fahrenheit(static_cast<std::int16_t>(16 * k)), std::strtod(exact, nullptr)) << exact;
    }
}

// Each document that carries a temperature: a DS1621's half degrees exactly
// as ever, a 12-bit chip's sixteenths in full, negatives too.
TEST(JsonText, TwelveBitWordsInFullHalfDegreesAsBefore)
{
    const struct {
        std::int16_t word;
        const char* celsius;
        const char* fahrenheit;
    } cases[] = {
        {0x1580, "21.5", "70.7"},         {0x1500, "21.0", "69.8"},
        {-0x80, "-0.5", "31.1"},          {0, "0.0", "32.0"},
        {-6400, "-25.0", "-13.0"},        {32640, "127.5", "261.5"},
        {-32768, "-128.0", "-198.4"},     {5392, "21.0625", "69.9125"},
        {5408, "21.125", "70.025"},       {5440, "21.25", "70.25"},
        {16, "0.0625", "32.1125"},        {-16, "-0.0625", "31.8875"},
        {-14064, "-54.9375", "-66.8875"}, {32752, "127.9375", "262.2875"},
        {-2592, "-10.125", "13.775"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const std::string temperatures = std::string(R"("celsius":)") + c.celsius + R"(,"fahrenheit":)" + c.fahrenheit;
        EXPECT_EQ(readings_json(test::readings_of(1, 1, {{c.word, 0}})),
                  R"({"sensors":[{"sensor":1,"status":0,)" + temperatures + "}]}");
        EXPECT_EQ(sensor_state_json(test::readings_of(1, 1, {{c.word, 0}}), 1),
                  std::string(R"({"status":0,"celsius":)") + c.celsius + "}");
    }
}

// A mean's Fahrenheit keeps the lines' one decimal, whatever its word: a
// mean of half degrees falls on quarters and eighths.
TEST(MeanJson, FahrenheitWithOneDecimal)
{
    EXPECT_EQ(mean_json(1, 2, 0, 5536, false),
              R"({"sensors":[{"mean_of":{"first":1,"last":2},"status":0,"celsius":21.625,"fahrenheit":70.9}]})");
    EXPECT_EQ(mean_json(1, 2, 0, 5392, false),
              R"({"sensors":[{"mean_of":{"first":1,"last":2},"status":0,"celsius":21.0625,"fahrenheit":69.9}]})");
}

TEST(ReadingsJson, TemperaturesOnlyWithStatusZero)
{
    EXPECT_EQ(readings_json(test::readings_of(1, 2, {{0x1580, 0}, {0x1580, -13}})),
              R"({"sensors":[{"sensor":1,"status":0,"celsius":21.5,"fahrenheit":70.7},)"
              R"({"sensor":2,"status":-13,"error":"address not acknowledged"}]})");
}

// A mean names its range; a failed one says so instead of a temperature.
TEST(MeanJson, RangeAndReadingOrTheFailure)
{
    EXPECT_EQ(mean_json(2, 6, 0, 6016, false),
              R"({"sensors":[{"mean_of":{"first":2,"last":6},"status":0,"celsius":23.5,"fahrenheit":74.3}]})");
    EXPECT_EQ(mean_json(1, 3, -2, 0, true),
              R"({"sensors":[{"mean_of":{"first":1,"last":3},"status":-2,"error":"a sensor of the range failed"}]})");
}

// A refusal carries the server's text, made valid UTF-8, and no sensors.
TEST(RefusalJson, ResultTextAndNoSensors)
{
    EXPECT_EQ(refusal_json(-1, "Error: bad request"), R"({"result":-1,"error":"Error: bad request","sensors":[]})");
    EXPECT_EQ(refusal_json(-2, "bad\xFF"), "{\"result\":-2,\"error\":\"bad\xEF\xBF\xBD\",\"sensors\":[]}");
}

}  // namespace
}  // namespace kelvara

namespace kelvara {
namespace {

// A station file's names, hostile ones included, come out escaped once,
// after "sensor"; the document still parses back to the name as written.
TEST(JsonText, NamesEscapedExactlyOnce)
{
    for (const auto& c : test::name_cases()) {
        SCOPED_TRACE(c.what);
        const SensorNames names = test::names_with_first(c.name);
        const std::string text = readings_json(test::readings_of(1, 2, {{0x1580, 0}, {0, -13}}), &names);
        EXPECT_EQ(text, R"({"sensors":[{"sensor":1,"name":")" + c.json +
                            R"(","status":0,"celsius":21.5,"fahrenheit":70.7},)"
                            R"({"sensor":2,"name":"Sensor 2","status":-13,"error":"address not acknowledged"}]})");
        EXPECT_EQ(nlohmann::json::parse(text)["sensors"][0]["name"], c.name);
    }
}

// Sensors the station's file does not list have no entry; the others keep
// their order.
// A band's bounds on every entry of a sensor that has one, "in_band" only
// beside a good reading; the server's answer after the sensors when kvserver
// was asked.
TEST(JsonText, BandsAndTheServersAnswer)
{
    SensorNames names = test::names_with_first("Bench");
    names.band[0] = SensorBand{5.0, 30.0};
    names.band[1] = SensorBand{std::nullopt, 25.0};
    names.band[2] = SensorBand{-2.5, std::nullopt};
    const Readings readings = test::readings_of(1, 4, {{0x1f80, 0}, {0x1900, 0}, {0, -13}, {0x1400, 0}});
    const std::string sensors =
        R"("sensors":[{"sensor":1,"name":"Bench","status":0,"celsius":31.5,"fahrenheit":88.7,"low":5.0,"high":30.0,"in_band":false},)"
        R"({"sensor":2,"name":"Sensor 2","status":0,"celsius":25.0,"fahrenheit":77.0,"high":25.0,"in_band":true},)"
        R"({"sensor":3,"name":"Sensor 3","status":-13,"error":"address not acknowledged","low":-2.5},)"
        R"({"sensor":4,"name":"Sensor 4","status":0,"celsius":20.0,"fahrenheit":68.0}])";
    EXPECT_EQ(readings_json(readings, &names), "{" + sensors + "}");
    EXPECT_EQ(readings_json(readings, &names, ServerAnswer::answered), "{" + sensors + R"(,"server":"answered"})");
    EXPECT_EQ(readings_json(failed_readings(1, 1, -30), nullptr, ServerAnswer::no_answer),
              R"({"sensors":[{"sensor":1,"status":-30,"error":"no answer from kvserver"}],"server":"no answer"})");
}

// kvmqtt's state carries the band as the document does.
TEST(SensorStateJson, TheBandBesideAGoodReading)
{
    const Readings readings = test::readings_of(1, 2, {{0x0380, 0}, {0, -13}});
    EXPECT_EQ(sensor_state_json(readings, 1), R"({"status":0,"celsius":3.5})");
    EXPECT_EQ(sensor_state_json(readings, 1, SensorBand{5.0, 30.0}),
              R"({"status":0,"celsius":3.5,"low":5.0,"high":30.0,"in_band":false})");
    EXPECT_EQ(sensor_state_json(readings, 1, SensorBand{3.5, std::nullopt}),
              R"({"status":0,"celsius":3.5,"low":3.5,"in_band":true})");
    EXPECT_EQ(sensor_state_json(readings, 2, SensorBand{5.0, 30.0}),
              R"({"status":-13,"error":"address not acknowledged","low":5.0,"high":30.0})");
}

TEST(JsonText, LeftOutSensorsHaveNoEntry)
{
    SensorNames names = test::names_with_first("Inlet");
    names.left_out[1] = true;
    EXPECT_EQ(readings_json(test::readings_of(1, 3, {{0x1580, 0}, {0, -13}, {0x1400, 0}}), &names),
              R"({"sensors":[{"sensor":1,"name":"Inlet","status":0,"celsius":21.5,"fahrenheit":70.7},)"
              R"({"sensor":3,"name":"Sensor 3","status":0,"celsius":20.0,"fahrenheit":68.0}]})");
}

}  // namespace
}  // namespace kelvara
