#include "common/status_text.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "common/reading_json.h"

namespace kelvara {
namespace {

TEST(StatusText, EveryCodeOfTheTable)
{
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "ok"},
        {-11, "bus busy"},
        {-12, "no acknowledge"},
        {-13, "address not acknowledged"},
        {-14, "SDA mismatch"},
        {-15, "SCL timeout"},
        {-20, "stop failed"},
        {STATUS_NO_ANSWER, "no answer from kvserver"},
        {-30, "no answer from kvserver"},
        {-2, "unknown status"},
        {-1, "unknown status"},
        {1, "unknown status"},
        {-128, "unknown status"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(status_text(c.code), c.text) << c.code;
}

// The one-decimal Fahrenheit value is the one the text lines print.
TEST(ShownFahrenheit, AsTheLinesRoundIt)
{
    const struct {
        std::int16_t word;
        double fahrenheit;
    } cases[] = {
        {0x1580, 70.7}, {0x1980, 77.9}, {-0x80, 31.1}, {0, 32.0}, {-6400, -13.0},
        {-32768, -198.4}, {32767, 262.4},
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

TEST(AddReading, TemperaturesOnlyWithStatusZero)
{
    nlohmann::ordered_json good;
    add_reading(good, 0, 0x1580);
    EXPECT_EQ(good.dump(), R"({"status":0,"celsius":21.5,"fahrenheit":70.7})");
    nlohmann::ordered_json failed;
    add_reading(failed, -13, 0x1580);
    EXPECT_EQ(failed.dump(), R"({"status":-13,"error":"address not acknowledged"})");
}

}  // namespace
}  // namespace kelvara
