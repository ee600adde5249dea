// The page's renderings of readings against bytes written by hand: the cards
// of every sensor state, names of every kind, and the time of the readings.

#include "formats/readings_html.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/formats/readings_of.h"
#include "tests/formats/sensor_names_cases.h"
#include "tests/formats/sensor_states.h"

namespace kelvara {
namespace {

SensorNames numbered_names()
{
    return test::names_with_first("Sensor 1");
}

TEST(SensorCardsHtml, EveryStateOfASensor)
{
    for (const auto& c : test::format_cases())
        EXPECT_EQ(sensor_cards_html(c.readings, numbered_names(), false), c.cards) << c.state;
}

TEST(SensorCardsHtml, FahrenheitWhenAsked)
{
    const Readings readings = test::readings_of(2, 3, {{0x1580, 0}, {-0x80, 0}});
    EXPECT_EQ(sensor_cards_html(readings, numbered_names(), true),
              "<div class=\"sensor\"><span class=\"name\">Sensor 2</span> "
              "<span class=\"value\">70.7&nbsp;&#176;F</span></div>\n"
              "<div class=\"sensor\"><span class=\"name\">Sensor 3</span> "
              "<span class=\"value\">31.1&nbsp;&#176;F</span></div>\n");
}

// A name is escaped once, on a reading's card and on a failure's alike.
TEST(SensorCardsHtml, NamesEscapedExactlyOnce)
{
    const Readings readings = test::readings_of(1, 2, {{0x1580, 0}, {0, -13}});
    for (const auto& c : test::name_cases()) {
        SensorNames names = test::names_with_first(c.name);
        names.name[1] = c.name;
        EXPECT_EQ(sensor_cards_html(readings, names, false),
                  "<div class=\"sensor\"><span class=\"name\">" + c.html +
                      "</span> <span class=\"value\">21.5&nbsp;&#176;C</span></div>\n"
                      "<div class=\"sensor failed\"><span class=\"name\">" +
                      c.html +
                      "</span> <span class=\"failure\">no chip answers at this address</span> "
                      "<span class=\"code\">Er-13</span></div>\n")
            << c.what;
    }
}

TEST(SensorCardsHtml, LeavesOutWhatTheNamesLeaveOut)
{
    const Readings readings = test::readings_of(1, 3, {{0x1580, 0}, {0, -13}, {0x1980, 0}});
    SensorNames names = numbered_names();
    names.left_out[1] = true;
    EXPECT_EQ(sensor_cards_html(readings, names, false), "<div class=\"sensor\"><span class=\"name\">Sensor 1</span> "
                                                         "<span class=\"value\">21.5&nbsp;&#176;C</span></div>\n"
                                                         "<div class=\"sensor\"><span class=\"name\">Sensor 3</span> "
                                                         "<span class=\"value\">25.5&nbsp;&#176;C</span></div>\n");
    EXPECT_EQ(sensor_cards_html(test::readings_of(1, 0, {}), names, false), "") << "an empty range";
}

TEST(HtmlText, EscapesEachCharacterOnce)
{
    const struct {
        const char* what;
        std::string text;
        std::string html;
    } cases[] = {
        {"empty", "", ""},
        {"apostrophe", "Joe's rack", "Joe&#39;s rack"},
        {"greater than", "a > b", "a &gt; b"},
        {"an entity already written", "&lt;", "&amp;lt;"},
        {"tab and carriage return", "a\tb\rc", "a&#9;b&#13;c"},
        {"other control characters", std::string("a\x01z\x1B\x7F", 5), "a&#xFFFD;z&#xFFFD;&#xFFFD;"},
        {"Latin-1 letters", "\xC3\xA4\xC3\x9F", "&#228;&#223;"},
        {"four bytes", "\xF0\x9F\x8C\xA1", "&#127777;"},
        {"the highest code point", "\xF4\x8F\xBF\xBF", "&#1114111;"},
        {"a C1 control", "a\xC2\x85z", "a&#xFFFD;z"},
        {"no-break space", "\xC2\xA0", "&#160;"},
        {"a lone continuation byte", "a\x80z", "a&#xFFFD;z"},
        {"cut short at the end", "a\xE2\x84", "a&#xFFFD;&#xFFFD;"},
        {"cut short by ASCII", "\xE2\x84z", "&#xFFFD;&#xFFFD;z"},
        {"overlong slash", "\xC0\xAF", "&#xFFFD;&#xFFFD;"},
        {"overlong three bytes", "\xE0\x80\xAF", "&#xFFFD;&#xFFFD;&#xFFFD;"},
        {"a surrogate", "\xED\xA0\x80", "&#xFFFD;&#xFFFD;&#xFFFD;"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;"},
        {"Latin-1 bytes, not UTF-8",
         "K\xFC"
         "che",
         "K&#xFFFD;che"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(html_text(c.text), c.html) << c.what;
}

// 1797154205 is 2026-12-13 09:30:05 UTC.
TEST(ReadTimeHtml, LocalTimeForPeopleAndMachines)
{
    const struct {
        std::int64_t unix_s;
        long offset_s;
        const char* html;
    } cases[] = {
        {1797154205, 0, "<time datetime=\"2026-12-13T09:30:05+00:00\">2026-12-13 09:30:05</time>"},
        {1797154205, 3600, "<time datetime=\"2026-12-13T10:30:05+01:00\">2026-12-13 10:30:05</time>"},
        {1797154205, 19800, "<time datetime=\"2026-12-13T15:00:05+05:30\">2026-12-13 15:00:05</time>"},
        {1797154205, -16200, "<time datetime=\"2026-12-13T05:00:05-04:30\">2026-12-13 05:00:05</time>"},
        {1797154205, 14 * 3600 + 45 * 60, "<time datetime=\"2026-12-14T00:15:05+14:45\">2026-12-14 00:15:05</time>"},
        {0, 0, "<time>unknown</time>"},
        {-1, 0, "<time>unknown</time>"},
        {1797154205, 27 * 3600, "<time>unknown</time>"},
        {253402300799, 0, "<time>unknown</time>"},
        {INT64_MAX, 0, "<time>unknown</time>"},
        {INT64_MIN, -3600, "<time>unknown</time>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_time_html(c.unix_s, c.offset_s), c.html) << c.unix_s << " " << c.offset_s;
}

}  // namespace
}  // namespace kelvara
