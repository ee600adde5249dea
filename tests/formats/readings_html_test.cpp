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

// The first sensor is given "Sensor 1", the same form the other sensors show by default ("Sensor
// 2", "Sensor 3" below), so every card reads alike.
SensorNames numbered_names()
{
    return test::names_with_first("Sensor 1");
}

TEST(SensorCardsHtml, EveryStateOfASensor)
{
    // The false argument asks for Celsius; each case's c.cards is the expected HTML for that
    // state.
    for (const auto& c : test::format_cases())
        EXPECT_EQ(sensor_cards_html(c.readings, numbered_names(), false), c.cards) << c.state;
}

TEST(SensorCardsHtml, FahrenheitWhenAsked)
{
    // The range runs from sensor 2 to sensor 3: 0x1580 is 21.5 °C, shown as 70.7 °F (21.5 × 1.8 +
    // 32), and -0x80 is -0.5 °C, shown as 31.1 °F.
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
        // Both sensors get the name, so the escaping is checked on the good card and on the card
        // for sensor 2's -13 failure.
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
    // Index 1 is sensor 2, which gets no card; sensor 3's 0x1980 = 6528 gives 25.5.
    names.left_out[1] = true;
    EXPECT_EQ(sensor_cards_html(readings, names, false), "<div class=\"sensor\"><span class=\"name\">Sensor 1</span> "
                                                         "<span class=\"value\">21.5&nbsp;&#176;C</span></div>\n"
                                                         "<div class=\"sensor\"><span class=\"name\">Sensor 3</span> "
                                                         "<span class=\"value\">25.5&nbsp;&#176;C</span></div>\n");
    // A range with no sensors gives an empty string, even with names that leave one out.
    EXPECT_EQ(sensor_cards_html(test::readings_of(1, 0, {}), names, false), "") << "an empty range";
}

// A good reading outside its band is an amber card that says the bound it
// crossed, in the page's unit; at a bound, with no band, or failed, the card
// is exactly what it was.
TEST(SensorCardsHtml, OutOfBandInAmberWithTheBoundItCrossed)
{
    // These are fragments shared by the expected cards: the plain and amber openings, the band
    // note's opening, and the whole failed card.
    const std::string plain_open = "<div class=\"sensor\"><span class=\"name\">Bench</span> <span class=\"value\">";
    const std::string amber_open = "<div class=\"sensor out-of-band\" style=\"background:#fff4e0;border-left-color:"
                                   "#d98a00\"><span class=\"name\">Bench</span> <span class=\"value\">";
    const std::string band_open =
        " <span class=\"band\" style=\"display:block;margin-top:0.5rem;font-weight:bold;color:#7a4100\">";
    const std::string failed =
        "<div class=\"sensor failed\"><span class=\"name\">Bench</span> <span "
        "class=\"failure\">no chip answers at this address</span> <span class=\"code\">Er-13</span></div>\n";
    // 0x1f80 = 8064 gives 31.5, above 30; 0x0380 = 896 gives 3.5, below 5, or 38.3 °F below 41.0
    // °F; -0x0300 gives -3.0, below -2.5. 0x1e00 = 30.0 and 0x0500 = 5.0 sit exactly on the bounds
    // and stay plain, so a bound counts as inside the band.
    const struct {
        const char* what;
        SensorBand band;
        std::int16_t word;
        int status;
        bool fahrenheit;
        std::string card;
    } cases[] = {
        {"above",
         {5.0, 30.0},
         0x1f80,
         0,
         false,
         amber_open + "31.5&nbsp;&#176;C</span>" + band_open + "above 30.0&nbsp;&#176;C</span></div>\n"},
        {"below",
         {5.0, 30.0},
         0x0380,
         0,
         false,
         amber_open + "3.5&nbsp;&#176;C</span>" + band_open + "below 5.0&nbsp;&#176;C</span></div>\n"},
        {"below in F",
         {5.0, 30.0},
         0x0380,
         0,
         true,
         amber_open + "38.3&nbsp;&#176;F</span>" + band_open + "below 41.0&nbsp;&#176;F</span></div>\n"},
        {"below zero",
         {-2.5, std::nullopt},
         static_cast<std::int16_t>(-0x0300),
         0,
         false,
         amber_open + "-3.0&nbsp;&#176;C</span>" + band_open + "below -2.5&nbsp;&#176;C</span></div>\n"},
        {"at high", {5.0, 30.0}, 0x1e00, 0, false, plain_open + "30.0&nbsp;&#176;C</span></div>\n"},
        {"at low", {5.0, 30.0}, 0x0500, 0, false, plain_open + "5.0&nbsp;&#176;C</span></div>\n"},
        {"no band", {}, 0x1f80, 0, false, plain_open + "31.5&nbsp;&#176;C</span></div>\n"},
        {"failed", {5.0, 30.0}, 0, -13, false, failed},
    };
    for (const auto& c : cases) {
        SensorNames names = test::names_with_first("Bench");
        // Index 0 is the only sensor of readings_of(1, 1, ...); an empty SensorBand, as in the
        // no-band case, leaves the card plain.
        names.band[0] = c.band;
        EXPECT_EQ(sensor_cards_html(test::readings_of(1, 1, {{c.word, c.status}}), names, c.fahrenheit), c.card)
            << c.what;
    }
}

TEST(HtmlText, EscapesEachCharacterOnce)
{
    // Tab and carriage return become numeric references, while other C0 controls, DEL and C1
    // controls become U+FFFD. Each valid non-ASCII code point is written as a decimal reference.
    // In malformed UTF-8, each offending byte gets its own U+FFFD, so a three-byte sequence cut
    // after two bytes gives two.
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
    // The offset is added to the Unix time: 19800 s is 5 h 30, which moves 09:30:05 to 15:00:05
    // with +05:30, and 14 h 45 carries past midnight into the next day; the datetime attribute has
    // the offset and the visible text does not.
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
    // Zero, a negative time, a 27-hour offset and the extreme values, including INT64_MIN pushed a
    // further hour down, all give unknown rather than a time.
    for (const auto& c : cases)
        EXPECT_EQ(read_time_html(c.unix_s, c.offset_s), c.html) << c.unix_s << " " << c.offset_s;
}

}  // namespace
}  // namespace kelvara
