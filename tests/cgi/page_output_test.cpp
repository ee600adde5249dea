/*
 * Tests what kvpage writes, without a web server. fill_template copies a template piece by piece
 * and fills a quoted token only where it begins at that piece's first apostrophe. write_response
 * puts one Content-type line and a blank line before each format's body. For HTML it uses a
 * template file, the built-in page when that file cannot be opened, or the shipped skeleton.html
 * beside the test binaries. page_labels turns a StationConfig into the station name, sensor names
 * and which sensors get a card. Labels passed to write_response set the heading, the cards and the
 * UTC offset of the footer's time.
 */
#include "cgi/page_response.h"
#include "cgi/page_template.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/status_text.h"

#include "tests/formats/readings_of.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

// Each token's value, told apart from every other.
TemplateValues values_of(const char* readings, int reload)
{
    TemplateValues values;
    values.results = readings;
    values.reload = reload;
    // Already escaped: fill_template inserts values as they are, so the "station name" case
    // expects &amp; untouched.
    values.station_name = "Cellar &amp; loft";
    values.sensor_cards = "<div class=\"sensor\">cards</div>\n";
    // read_time and read_note differ, so the READ_TIME and READ_NOTE tokens can be told apart in
    // the output.
    values.read_time = "<time datetime=\"2026-12-13T09:30:05+00:00\">2026-12-13 09:30:05</time>";
    values.read_note = "Read at <time datetime=\"2026-12-13T09:30:05+00:00\">2026-12-13 09:30:05</time> (UTC).";
    return values;
}

std::string filled(const std::string& page_template, const char* readings, int reload)
{
    // fill_template reads the template from one stream and writes the filled page to another.
    // String streams let each case compare exact bytes.
    std::istringstream in(page_template);
    std::ostringstream out;
    fill_template(in, out, values_of(readings, reload));
    return out.str();
}

TEST(FillTemplate, ReplacesOnlyTheTokenAtTheFirstApostrophe)
{
    // The literal is split after \xB0 because a hex escape runs on over hex digits, and C is one;
    // joined, "\xB0C" would be read as one escape.
    const char* readings = "21.5\xB0"
                           "C Er-13 ";
    // Pieces are 1023 bytes long. 1014 x's plus the 9-byte 'RESULTS' fill the first piece exactly.
    // 1020 x's leave 'RE in the first piece and the rest in the second, so neither piece begins at
    // its first apostrophe with a whole token.
    const std::string x1000(1000, 'x');
    // In the second-piece case, 1000 x's, an apostrophe and 22 y's make 1023 bytes, so
    // 'RELOAD_TIME' opens the second piece and is filled. In the long-line case, 2046 z's fill two
    // whole pieces, so the third begins with 'RESULTS' and only that one is filled.
    struct Case {
        const char* what;
        std::string page_template;
        int reload;
        std::string expected;
    } cases[] = {
        {"results", "<p>'RESULTS'</p>\n", 5000,
         "<p>21.5\xB0"
         "C Er-13 </p>\n"},
        {"reload", "var ms = 'RELOAD_TIME';\n", 900, "var ms = 900;\n"},
        {"reload alone on its line", "'RELOAD_TIME'\n", 5000, "5000\n"},
        {"first token only", "'RESULTS' then 'RELOAD_TIME'\n", 5000,
         "21.5\xB0"
         "C Er-13  then 'RELOAD_TIME'\n"},
        {"same token twice", "'RESULTS''RESULTS'\n", 5000,
         "21.5\xB0"
         "C Er-13 'RESULTS'\n"},
        {"an ordinary apostrophe first", "It's 'RESULTS'\n", 5000, "It's 'RESULTS'\n"},
        {"tokens are case-sensitive", "'results' 'Reload_Time'\n", 5000, "'results' 'Reload_Time'\n"},
        {"token cut by the line end", "a 'RESULT\nS'\n", 5000, "a 'RESULT\nS'\n"},
        {"each line its own token", "a 'RESULTS'\nb 'RELOAD_TIME'\nc 'RESULTS'\n", 700,
         "a 21.5\xB0"
         "C Er-13 \nb 700\nc 21.5\xB0"
         "C Er-13 \n"},
        {"no token at all", "<html>\n<body>It's plain.</body>\n</html>", 5000,
         "<html>\n<body>It's plain.</body>\n</html>"},
        {"empty template", "", 5000, ""},
        {"last line without line feed", "x='RELOAD_TIME'", 600, "x=600"},
        {"token filling the first piece exactly", std::string(1014, 'x') + "'RESULTS'\n", 5000,
         std::string(1014, 'x') + "21.5\xB0"
                                  "C Er-13 \n"},
        {"token cut at 1023 bytes", std::string(1020, 'x') + "'RESULTS'\n", 5000,
         std::string(1020, 'x') + "'RESULTS'\n"},
        {"token opening the second piece", x1000 + "'" + std::string(22, 'y') + "'RELOAD_TIME'\n", 800,
         x1000 + "'" + std::string(22, 'y') + "800\n"},
        {"long line cut twice", std::string(2046, 'z') + "'RESULTS' 'RESULTS'\n", 5000,
         std::string(2046, 'z') + "21.5\xB0"
                                  "C Er-13  'RESULTS'\n"},
        {"station name", "<h1>'STATION_NAME'</h1>\n", 5000, "<h1>Cellar &amp; loft</h1>\n"},
        {"sensor cards", "'SENSOR_CARDS'\n", 5000, "<div class=\"sensor\">cards</div>\n\n"},
        {"read time", "Read at 'READ_TIME'.\n", 5000,
         "Read at <time datetime=\"2026-12-13T09:30:05+00:00\">2026-12-13 09:30:05</time>.\n"},
        {"new tokens, first apostrophe only", "'READ_TIME' 'STATION_NAME'\n'SENSOR_CARDS' 'RESULTS'\n", 5000,
         "<time datetime=\"2026-12-13T09:30:05+00:00\">2026-12-13 09:30:05</time> 'STATION_NAME'\n"
         "<div class=\"sensor\">cards</div>\n 'RESULTS'\n"},
        {"a new token behind an apostrophe", "it's 'STATION_NAME'\n", 5000, "it's 'STATION_NAME'\n"},
        {"a new token's case", "'Station_Name'\n", 5000, "'Station_Name'\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filled(c.page_template, readings, c.reload), c.expected) << c.what;
}

// The page write_response writes when the template cannot be opened. It is expected byte for byte
// around the readings line.
const char BUILTIN_HEAD[] = "<html><head><title>Vistrel</title>"
                            "<meta name=description content=Ombrisk Vistrel>"
                            "<meta name=keywords content=Ombrisk, WEB, thermometer>"
                            "</head><body><p align=center><font color=#000080><strong><big><big>Vistrel</big></big><br>"
                            "<big><big>by <em>Ombrisk</big></big><br></em></strong></font>"
                            "<a href=http://thermometer.example/>http://thermometer.example/</a>"
                            "</p><hr><p align=center><big><big><big><big><strong><font color=#800000>";
const char BUILTIN_TAIL[] = "</font></strong></big></big></big></big></p><hr></body></html>";

// Sensor 1 reads 21.5 degrees, sensor 2 has no chip, sensor 3 reads 25.5.
const Readings READINGS = test::readings_of(1, 3, {{0x1580, 0}, {0, -13}, {0x1980, 0}});

// Each format: its one Content-type line, a blank line, then its body.
TEST(WriteResponse, EachFormatBehindItsOwnHeader)
{
    using namespace std::chrono_literals;
    // In metrics, failing sensor 2 still has a status line but no temperature line. In JSON it
    // gets an error text in place of temperatures, and fahrenheit appears beside celsius only when
    // asked for.
    const struct {
        PageFormat format;
        bool fahrenheit;
        std::string expected;
    } cases[] = {
        {PageFormat::plain, false, "Content-type: text/plain\n\n21.5 C Er-13 25.5 C \n"},
        {PageFormat::plain, true, "Content-type: text/plain\n\n70.7 F Er-13 77.9 F \n"},
        {PageFormat::metrics, false,
         "Content-type: text/plain; version=0.0.4; charset=utf-8\n\n"
         "# HELP kelvara_sensor_status Bus status of the sensor's last reading: 0, or the negative bus code.\n"
         "# TYPE kelvara_sensor_status gauge\n"
         "kelvara_sensor_status{sensor=\"1\"} 0\n"
         "kelvara_sensor_status{sensor=\"2\"} -13\n"
         "kelvara_sensor_status{sensor=\"3\"} 0\n"
         "# HELP kelvara_temperature_celsius Temperature the sensor reported, in degrees Celsius.\n"
         "# TYPE kelvara_temperature_celsius gauge\n"
         "kelvara_temperature_celsius{sensor=\"1\"} 21.5\n"
         "kelvara_temperature_celsius{sensor=\"3\"} 25.5\n"
         "# HELP kelvara_sweep_duration_seconds Time taken to read the sensors for this scrape.\n"
         "# TYPE kelvara_sweep_duration_seconds gauge\n"
         "kelvara_sweep_duration_seconds 0.55\n"},
        {PageFormat::json, true,
         "Content-type: application/json\n\n"
         R"({"sensors":[{"sensor":1,"status":0,"celsius":21.5,"fahrenheit":70.7},)"
         R"({"sensor":2,"status":-13,"error":"address not acknowledged"},)"
         R"({"sensor":3,"status":0,"celsius":25.5,"fahrenheit":77.9}]})"
         "\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        PageSettings settings;
        settings.format = c.format;
        settings.fahrenheit = c.fahrenheit;
        // The 550 ms appears only in metrics, as 0.55 seconds. The template path names no file,
        // which makes no difference to these formats' output.
        write_response(out, settings, READINGS, 550ms, "no-such-template.html");
        EXPECT_EQ(out.str(), c.expected);
    }
}

TEST(WriteResponse, BuiltInPageWhenTheTemplateIsMissing)
{
    std::ostringstream out;
    PageSettings settings;
    settings.format = PageFormat::html;
    // The template lies in a directory that does not exist, so it cannot be opened and the
    // built-in page is written, with the readings between a line feed and the tail.
    const std::string missing = test::temp_dir() + "/missing/skeleton.html";
    write_response(out, settings, test::readings_of(1, 1, {{0x1580, 0}}), std::chrono::seconds(0), missing.c_str());
    EXPECT_EQ(out.str(), std::string("Content-type: text/html\n\n") + BUILTIN_HEAD +
                             "\n21.5\xB0"
                             "C \n" +
                             BUILTIN_TAIL + "\n");
}

TEST(WriteResponse, HtmlFromTheTemplateFile)
{
    const std::string path = test::temp_dir() + "/skeleton.html";
    {
        std::ofstream file(path, std::ios::binary);
        file << "<p>'RESULTS'</p>\n<script>var ms = 'RELOAD_TIME';</script>\n";
    }
    std::ostringstream out;
    PageSettings settings;
    settings.format = PageFormat::html;
    settings.reload = 5000;
    // Status -14 prints as Er-14 in place of a value, and reload 5000 fills 'RELOAD_TIME'.
    write_response(out, settings, test::readings_of(1, 1, {{0, -14}}), std::chrono::seconds(0), path.c_str());
    EXPECT_EQ(out.str(), "Content-type: text/html\n\n<p>Er-14 </p>\n<script>var ms = 5000;</script>\n");
}

// The tokens of the shipped template each stand at their piece's first
// apostrophe, so each is filled; the page stays ASCII in its declared charset.
TEST(ShippedTemplate, CarriesEveryTokenAtTheFirstApostrophe)
{
    // The copy the build puts beside kvpage.
    std::ifstream file(test::bin_dir() + "/skeleton.html", std::ios::binary);
    ASSERT_TRUE(file.is_open());
    std::ostringstream out;
    // The distinct values from values_of show where each token sits in the shipped template.
    fill_template(file, out, values_of("<<READINGS>>", 1234));
    const std::string page = out.str();
    EXPECT_NE(page.find("<title>Cellar &amp; loft</title>"), std::string::npos) << page;
    EXPECT_NE(page.find(">Cellar &amp; loft</h1>"), std::string::npos) << page;
    EXPECT_NE(page.find("<div class=\"sensor\">cards</div>"), std::string::npos) << page;
    EXPECT_NE(page.find("<p class=\"note\">Read at <time datetime=\"2026-12-13T09:30:05+00:00\">2026-12-13 "
                        "09:30:05</time> (UTC).\n"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("var reloadMs = 1234;"), std::string::npos) << page;
    // None of the six quoted token names may survive, which holds only if each one stands at its
    // piece's first apostrophe.
    for (const char* token :
         {"'RESULTS'", "'RELOAD_TIME'", "'STATION_NAME'", "'SENSOR_CARDS'", "'READ_TIME'", "'READ_NOTE'"})
        EXPECT_EQ(page.find(token), std::string::npos) << token;
    EXPECT_NE(page.find("<meta charset=\"ISO-8859-1\">"), std::string::npos);
    EXPECT_NE(page.find("name=\"viewport\""), std::string::npos);
    // Every byte must be below 0x80, so non-ASCII text can reach the page only as character
    // references.
    for (unsigned char c : page)
        ASSERT_LT(c, 0x80) << "the template is plain ASCII";
}

std::string read_file(const std::string& path)
{
    // A missing file leaves the result empty, which the caller asserts against.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A station with a name, named sensors and a hostile station name.
PageLabels named_labels()
{
    PageLabels labels = default_page_labels();
    // Markup characters and quotes in the station name test escaping in the title and heading.
    labels.station_name = "Cellar <&> \"north\"";
    labels.names.name[0] = "Rack inlet";
    // Split so the hex escape ends before "che", since c is a hex digit. In the page this name
    // comes out as a numeric character reference. Sensor 3 keeps its default name.
    labels.names.name[1] = "K\xC3\xBC"
                           "che";
    // One hour east: a reading taken at 09:30:05 UTC shows as 10:30:05+01:00.
    labels.utc_offset_s = 3600;
    return labels;
}

// A template that knows only the readings and the reload time gives, names
// and all, the bytes kvpage wrote with it before the page had names.
TEST(WriteResponse, TemplateWithTheFirstTokensOnlyIsUnchanged)
{
    // KVPAGE_TEST_DATA_DIR comes from the build and holds both the old template and the bytes
    // expected from it.
    const std::string data = KVPAGE_TEST_DATA_DIR;
    const std::string expected = read_file(data + "/skeleton_before_cards.page");
    ASSERT_FALSE(expected.empty());
    PageSettings settings;
    settings.format = PageFormat::html;
    settings.reload = 900;
    settings.first = 1;
    settings.last = 3;
    Readings readings = READINGS;
    // A fixed taken_unix_s keeps any time in the output the same from run to run.
    readings.taken_unix_s = 1797154205;
    const PageLabels labels = named_labels();
    // Run once with no labels and once with named labels. Both must give the same bytes, since
    // this template has no token where names, cards or a time could go.
    for (const PageLabels* page : {static_cast<const PageLabels*>(nullptr), &labels}) {
        std::ostringstream out;
        write_response(out, settings, readings, std::chrono::seconds(0), (data + "/skeleton_before_cards.html").c_str(),
                       nullptr, page);
        EXPECT_EQ(out.str(), "Content-type: text/html\n\n" + expected) << (page ? "with names" : "without");
    }
}

// The shipped template with a station's names: heading, cards and time.
TEST(WriteResponse, ShippedTemplateShowsNamesCardsAndTime)
{
    PageSettings settings;
    settings.format = PageFormat::html;
    settings.reload = 5000;
    settings.first = 1;
    settings.last = 3;
    Readings readings = READINGS;
    readings.taken_unix_s = 1797154205;
    const PageLabels labels = named_labels();
    std::ostringstream out;
    write_response(out, settings, readings, std::chrono::seconds(0), (test::bin_dir() + "/skeleton.html").c_str(),
                   nullptr, &labels);
    const std::string page = out.str();
    // Each of < & > " becomes its entity, in the title and the heading alike.
    EXPECT_NE(page.find("<title>Cellar &lt;&amp;&gt; &quot;north&quot;</title>"), std::string::npos) << page;
    EXPECT_NE(page.find(">Cellar &lt;&amp;&gt; &quot;north&quot;</h1>"), std::string::npos) << page;
    // A failed sensor's card gets the class failed, its failure in words and its code. Sensor 3,
    // unnamed in the labels, shows "Sensor 3".
    EXPECT_NE(page.find("<div class=\"sensors\" id=\"sensors\">\n"
                        "<div class=\"sensor\"><span class=\"name\">Rack inlet</span> "
                        "<span class=\"value\">21.5&nbsp;&#176;C</span></div>\n"
                        "<div class=\"sensor failed\"><span class=\"name\">K&#252;che</span> "
                        "<span class=\"failure\">no chip answers at this address</span> "
                        "<span class=\"code\">Er-13</span></div>\n"
                        "<div class=\"sensor\"><span class=\"name\">Sensor 3</span> "
                        "<span class=\"value\">25.5&nbsp;&#176;C</span></div>\n\n"
                        "</div>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("Read at <time datetime=\"2026-12-13T10:30:05+01:00\">2026-12-13 10:30:05</time> "
                        "(UTC+01:00)."),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find('\''), std::string::npos) << "every token filled";
}

// Without a station file: today's heading, "Sensor N", UTC.
TEST(WriteResponse, ShippedTemplateWithoutAStationFile)
{
    PageSettings settings;
    settings.format = PageFormat::html;
    settings.fahrenheit = true;
    settings.first = 2;
    settings.last = 2;
    // STATUS_NO_ANSWER shows as Er-30, with the words kvserver did not answer.
    Readings readings = test::readings_of(2, 2, {{0, STATUS_NO_ANSWER}});
    readings.taken_unix_s = 1797154205;
    std::ostringstream out;
    // No labels are passed, so the default heading and "Sensor N" names are used.
    write_response(out, settings, readings, std::chrono::seconds(0), (test::bin_dir() + "/skeleton.html").c_str());
    const std::string page = out.str();
    EXPECT_NE(page.find("<title>Kelvara thermometers</title>"), std::string::npos) << page;
    EXPECT_NE(page.find("<div class=\"sensor failed\"><span class=\"name\">Sensor 2</span> "
                        "<span class=\"failure\">kvserver did not answer</span> "
                        "<span class=\"code\">Er-30</span></div>\n"),
              std::string::npos)
        << page;
    // kvserver did not answer: nothing was read, so no time of reading.
    EXPECT_NE(page.find("<p class=\"note\">No sensor could be read.\n"), std::string::npos) << page;
    EXPECT_EQ(page.find("<time"), std::string::npos) << page;
}

// The footer dates the readings only when a sensor the page shows was read.
TEST(WriteResponse, TheFooterGivesATimeOnlyWhenSomethingWasRead)
{
    // East: 5*3600+1800 = 19800 s gives +05:30, so 09:30:05 UTC becomes 15:00:05. West: -28800 s
    // gives -08:00 and 01:30:05.
    const struct {
        const char* what;
        std::vector<std::pair<std::int16_t, int>> sensors;  // sensors 1.. as word and status
        std::vector<int> left_out;
        long utc_offset_s;
        std::string note;
    } cases[] = {
        {"one read",
         {{5504, 0}, {0, -13}},
         {},
         0,
         "Read at <time datetime=\"2026-12-13T09:30:05+00:00\">2026-12-13 09:30:05</time> (UTC)."},
        {"east of UTC",
         {{5504, 0}},
         {},
         5 * 3600 + 1800,
         "Read at <time datetime=\"2026-12-13T15:00:05+05:30\">2026-12-13 15:00:05</time> (UTC+05:30)."},
        {"west of UTC",
         {{5504, 0}},
         {},
         -8 * 3600,
         "Read at <time datetime=\"2026-12-13T01:30:05-08:00\">2026-12-13 01:30:05</time> (UTC-08:00)."},
        {"every one failed", {{0, -14}, {0, -14}}, {}, 0, "No sensor could be read."},
        {"no answer", {{0, -30}}, {}, 3600, "No sensor could be read."},
        {"only a sensor without a card was read", {{5504, 0}, {0, -13}}, {1}, 0, "No sensor could be read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PageSettings settings;
        settings.format = PageFormat::html;
        settings.first = 1;
        settings.last = static_cast<int>(c.sensors.size());
        // of_range sizes readings for sensors first..last; index i holds sensor i+1.
        Readings readings = Readings::of_range(1, settings.last);
        for (std::size_t i = 0; i < c.sensors.size(); ++i) {
            readings.word[i] = c.sensors[i].first;
            readings.status[i] = c.sensors[i].second;
        }
        readings.taken_unix_s = 1797154205;
        PageLabels labels = default_page_labels();
        labels.utc_offset_s = c.utc_offset_s;
        for (int n : c.left_out)
            labels.names.left_out[static_cast<std::size_t>(n - 1)] = true;
        std::ostringstream out;
        write_response(out, settings, readings, std::chrono::seconds(0), (test::bin_dir() + "/skeleton.html").c_str(),
                       nullptr, &labels);
        EXPECT_NE(out.str().find("<p class=\"note\">" + c.note + "\n"), std::string::npos) << out.str();
    }
}

// The cards follow the station's file: its names, and only its sensors where
// it lists them, unless the range holds none of them.
TEST(PageLabelsFromTheStationFile, NamesAndWhichSensorsGetACard)
{
    StationConfig config;
    config.station.name = "Cellar";
    // Sensor 1 is listed with a name, sensor 3 is listed without one, and sensor 2 is not listed.
    config.sensors = {{1, "Rack inlet", 0.0, 0, {}, {}}, {3, "", 0.0, 0, {}, {}}};
    // Range 1-8 gives cards only to the listed 1 and 3, and 2-3 gives only 3. Range 4-8 holds no
    // listed sensor, so every sensor in it gets a card; 2-2 likewise shows 2.
    const struct {
        int first;
        int last;
        std::vector<int> cards;
    } cases[] = {
        {1, 8, {1, 3}},
        {2, 3, {3}},
        {4, 8, {4, 5, 6, 7, 8}},
        {2, 2, {2}},
    };
    for (const auto& c : cases) {
        PageSettings settings;
        settings.first = c.first;
        settings.last = c.last;
        // The offset passed in is copied into utc_offset_s unchanged.
        const PageLabels labels = page_labels(settings, config, -7200);
        EXPECT_EQ(labels.station_name, "Cellar");
        EXPECT_EQ(labels.utc_offset_s, -7200);
        EXPECT_EQ(labels.names.name[0], "Rack inlet");
        // An unlisted sensor and a listed sensor with an empty name both get "Sensor N".
        EXPECT_EQ(labels.names.name[1], "Sensor 2");
        EXPECT_EQ(labels.names.name[2], "Sensor 3");
        std::vector<int> cards;
        for (int n = c.first; n <= c.last; ++n) {
            if (!labels.names.left_out[static_cast<std::size_t>(n - 1)])
                cards.push_back(n);
        }
        EXPECT_EQ(cards, c.cards) << c.first << "-" << c.last;
    }
    PageSettings whole;
    whole.first = 1;
    whole.last = 8;
    // An empty StationConfig gives an empty station name and leaves no sensor out.
    const PageLabels none = page_labels(whole, StationConfig{}, 0);
    EXPECT_EQ(none.station_name, "");
    for (bool left_out : none.names.left_out)
        EXPECT_FALSE(left_out) << "without listed sensors every sensor has a card";
}

}  // namespace
}  // namespace kelvara
