/*
 * Tests how `decide_settings` turns the THERM_PORT text and decoded CGI parameters into
 * `PageSettings`, and how `cover_fitted_sensors`, `sensor_names` and `names_from_file` fit a
 * request to the sensors a parsed station file lists. `settings_for` and `machine_request` build
 * the inputs, and `station_from` parses TOML text into a `StationConfig`. Each test walks a table
 * of cases and tags every failure with that case's label or query line.
 */
#include "cgi/page_settings.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

using Parameter = std::pair<const char*, const char*>;  // a null value: no value

// Builds the decoded parameter list in the given order, because `decide_settings` is
// order-sensitive: later `what`, `reload` and `format` entries act on what earlier ones left.
PageSettings settings_for(const char* therm_port, const std::vector<Parameter>& parameters)
{
    CgiParameters decoded;
    for (const auto& [name, value] : parameters)
        decoded.push_back({name, value != nullptr ? std::optional<std::string>(value) : std::nullopt});
    // A null `therm_port` stands for an unset THERM_PORT, while "" is a set but empty one; the
    // table expects both to fall back to port 3.
    return decide_settings(therm_port, decoded);
}

// The expected values pin the range rule. A `first` outside 1..8 is dropped, and a `last` out of
// range is dropped, then raised to at least `first`. So 5-2 gives 5,5, 2-9 gives 2,2 and 0-9 keeps
// 1,1. A lone 4 after 2-6 moves `first` only, giving 4,6.
TEST(DecideSettings, FollowsTheParametersInOrder)
{
    // One row per request; every field after the parameters is the expected outcome with
    // THERM_PORT applied.
    struct Case {
        const char* what;
        const char* therm_port;  // null: not set
        std::vector<Parameter> parameters;
        bool html;
        bool fahrenheit;
        int first;
        int last;
        int com_port;
        // In milliseconds by the rows' numbers. The last `reload` with a value replaces earlier
        // ones, and a final value under 500 falls back to 5000, so 900 then 200 ends at 5000, not
        // 900.
        int reload;
    } cases[] = {
        {"defaults", nullptr, {}, false, false, 1, 1, 3, 5000},
        {"what one sensor", nullptr, {{"what", "3"}}, false, false, 3, 3, 3, 5000},
        {"what a range", nullptr, {{"what", "2-5"}}, false, false, 2, 5, 3, 5000},
        {"what reversed", nullptr, {{"what", "5-2"}}, false, false, 5, 5, 3, 5000},
        {"what last too big", nullptr, {{"what", "2-9"}}, false, false, 2, 2, 3, 5000},
        {"what both outside", nullptr, {{"what", "0-9"}}, false, false, 1, 1, 3, 5000},
        {"what half read", nullptr, {{"what", "3-x"}}, false, false, 3, 3, 3, 5000},
        {"what builds on the earlier one", nullptr, {{"what", "2-6"}, {"what", "4"}}, false, false, 4, 6, 3, 5000},
        {"what not a number", nullptr, {{"what", "all"}}, false, false, 1, 1, 3, 5000},
        {"what without value", nullptr, {{"what", nullptr}}, false, false, 1, 1, 3, 5000},
        {"what full range", nullptr, {{"what", "1-8"}}, false, false, 1, 8, 3, 5000},
        {"reload below the minimum", nullptr, {{"reload", "300"}}, false, false, 1, 1, 3, 5000},
        {"reload at the minimum", nullptr, {{"reload", "500"}}, false, false, 1, 1, 3, 500},
        {"reload not a number", nullptr, {{"reload", "abc"}}, false, false, 1, 1, 3, 5000},
        {"last reload wins", nullptr, {{"reload", "900"}, {"reload", "200"}}, false, false, 1, 1, 3, 5000},
        {"reload without value skipped", nullptr, {{"reload", "900"}, {"reload", nullptr}}, false, false, 1, 1, 3, 900},
        {"THERM_PORT over port", "2", {{"port", "4"}}, false, false, 1, 1, 2, 5000},
        {"first nonzero port wins", nullptr, {{"port", "4"}, {"port", "1"}}, false, false, 1, 1, 4, 5000},
        {"port 0 leaves the way open", nullptr, {{"port", "0"}, {"port", "2"}}, false, false, 1, 1, 2, 5000},
        {"THERM_PORT not a number", "abc", {{"port", "4"}}, false, false, 1, 1, 4, 5000},
        {"THERM_PORT empty", "", {}, false, false, 1, 1, 3, 5000},
        {"THERM_PORT with spaces", " 1", {}, false, false, 1, 1, 1, 5000},
        {"port outside 1 to 4 passed on", nullptr, {{"port", "9"}}, false, false, 1, 1, 9, 5000},
        {"html", nullptr, {{"format", "html"}}, true, false, 1, 1, 3, 5000},
        {"html stays on", nullptr, {{"format", "html"}, {"format", "text"}}, true, false, 1, 1, 3, 5000},
        {"HTML is not html", nullptr, {{"format", "HTML"}}, false, false, 1, 1, 3, 5000},
        {"html with a line feed", nullptr, {{"format", "html\n"}}, false, false, 1, 1, 3, 5000},
        {"Fahrenheit", nullptr, {{"unit", "far"}}, false, true, 1, 1, 3, 5000},
        {"FAR is not far", nullptr, {{"unit", "FAR"}}, false, false, 1, 1, 3, 5000},
        {"names are case-sensitive", nullptr, {{"Format", "html"}, {"UNIT", "far"}}, false, false, 1, 1, 3, 5000},
        {"unknown names ignored", nullptr, {{"colour", "red"}, {"", "5"}}, false, false, 1, 1, 3, 5000},
        {"everything",
         "1",
         {{"format", "html"}, {"unit", "far"}, {"what", "2-7"}, {"port", "4"}, {"reload", "10000"}},
         true,
         true,
         2,
         7,
         1,
         10000},
    };
    // Each expectation streams `c.what`, so a failing row names itself instead of only the loop.
    for (const auto& c : cases) {
        PageSettings s = settings_for(c.therm_port, c.parameters);
        // Only html versus not-html is checked here; `FormatPrecedence` covers the other formats.
        EXPECT_EQ(s.format == PageFormat::html, c.html) << c.what;
        EXPECT_EQ(s.fahrenheit, c.fahrenheit) << c.what;
        EXPECT_EQ(s.first, c.first) << c.what;
        EXPECT_EQ(s.last, c.last) << c.what;
        // Numeric THERM_PORT outranks `port=`, and " 1" still counts as 1. Non-numeric THERM_PORT
        // defers to the parameters, where the first nonzero port sticks and values outside 1 to 4,
        // like 9, pass through unchanged.
        EXPECT_EQ(s.com_port, c.com_port) << c.what;
        EXPECT_EQ(s.reload, c.reload) << c.what;
    }
}

// html once seen wins; otherwise the last format with a value decides.
TEST(DecideSettings, FormatPrecedence)
{
    // Only the format is checked; the expected value follows the rule above: html is sticky, and
    // otherwise the last `format` with a value wins, with unknown or wrongly cased values meaning
    // plain.
    struct Case {
        std::vector<Parameter> parameters;
        PageFormat format;
    } cases[] = {
        {{}, PageFormat::plain},
        {{{"format", "metrics"}}, PageFormat::metrics},
        {{{"format", "json"}}, PageFormat::json},
        {{{"format", "html"}}, PageFormat::html},
        {{{"format", "text"}}, PageFormat::plain},
        {{{"format", "html"}, {"format", "json"}}, PageFormat::html},
        {{{"format", "metrics"}, {"format", "html"}}, PageFormat::html},
        {{{"format", "json"}, {"format", "html"}, {"format", "metrics"}}, PageFormat::html},
        {{{"format", "json"}, {"format", "metrics"}}, PageFormat::metrics},
        {{{"format", "metrics"}, {"format", "json"}}, PageFormat::json},
        {{{"format", "json"}, {"format", "text"}}, PageFormat::plain},
        {{{"format", "metrics"}, {"format", "anything"}}, PageFormat::plain},
        {{{"format", "json"}, {"format", nullptr}}, PageFormat::json},
        {{{"format", "JSON"}}, PageFormat::plain},
        {{{"format", "metrics "}}, PageFormat::plain},
        {{{"Format", "json"}}, PageFormat::plain},
        {{{"format", "json"}, {"unit", "far"}, {"what", "1-8"}}, PageFormat::json},
    };
    for (const auto& c : cases) {
        std::string line;
        // Rebuilds the request as "&name=value" pieces, a bare name for a null value, purely to
        // label a failure.
        for (const auto& [name, value] : c.parameters)
            line += std::string("&") + name + (value != nullptr ? std::string("=") + value : "");
        // THERM_PORT unset, so nothing but the parameters decides.
        const PageSettings s = settings_for(nullptr, c.parameters);
        EXPECT_EQ(s.format, c.format) << line;
    }
}

}  // namespace
}  // namespace kelvara

namespace kelvara {
namespace {

// Parses with the given text under a file name and "host". A parse failure is only an EXPECT, so
// the test goes on with whatever `config` then holds and prints the parser's error.
StationConfig station_from(const char* text)
{
    StationConfig config;
    std::string error;
    EXPECT_TRUE(parse_station_config(text, "kelvara.toml", "host", config, error)) << error;
    return config;
}

// Sets only format, range and `range_given`; everything else keeps `PageSettings` defaults.
// `range_given` separates an explicit `what=1` from the untouched default 1,1.
PageSettings machine_request(PageFormat format, int first, int last, bool range_given)
{
    PageSettings settings;
    settings.format = format;
    settings.first = first;
    settings.last = last;
    settings.range_given = range_given;
    return settings;
}

// Every format without what= covers the sensors the file lists, and only
// those; a named range keeps the request's range and every sensor of it.
TEST(FittedSensors, RangeAndLeftOutByRequestAndFile)
{
    // Sensors 2, 5 and 7 are listed and 5 has no name. Without a range they become first 2, last
    // 7, and left_out "x.xx.x.x" keeps exactly positions 2, 5 and 7.
    const char* three = "[[sensor]]\nnumber = 2\nname = \"Inlet\"\n"
                        "[[sensor]]\nnumber = 5\n"
                        "[[sensor]]\nnumber = 7\nname = \"Outlet\"\n";
    struct Case {
        const char* what;
        const char* file;  // null: no file was read
        PageSettings request;
        int first;
        int last;
        const char* left_out;  // one letter per sensor, x: left out
    };
    const Case cases[] = {
        {"metrics, no range", three, machine_request(PageFormat::metrics, 1, 1, false), 2, 7, "x.xx.x.x"},
        {"json, no range", three, machine_request(PageFormat::json, 1, 1, false), 2, 7, "x.xx.x.x"},
        {"metrics, what=1-8", three, machine_request(PageFormat::metrics, 1, 8, true), 1, 8, "........"},
        {"json, what=3", three, machine_request(PageFormat::json, 3, 3, true), 3, 3, "........"},
        {"plain, no range", three, machine_request(PageFormat::plain, 1, 1, false), 2, 7, "x.xx.x.x"},
        {"html, no range", three, machine_request(PageFormat::html, 1, 1, false), 2, 7, "x.xx.x.x"},
        {"plain, what=1", three, machine_request(PageFormat::plain, 1, 1, true), 1, 1, "........"},
        {"html, what=1-8", three, machine_request(PageFormat::html, 1, 8, true), 1, 8, "........"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const StationConfig config = station_from(c.file);
        PageSettings settings = c.request;
        // Widens the request in place before `sensor_names` reads it, so the order of these two
        // calls matters.
        cover_fitted_sensors(settings, config);
        EXPECT_EQ(settings.first, c.first);
        EXPECT_EQ(settings.last, c.last);
        const auto names = sensor_names(settings, config);
        // ASSERT rather than EXPECT, so `names->` below is never reached on an empty optional.
        ASSERT_TRUE(names.has_value());
        std::string left_out;
        // One flag per address 1 to 8, giving an eight-letter pattern.
        for (bool out : names->left_out)
            left_out += out ? 'x' : '.';
        EXPECT_EQ(left_out, c.left_out);
    }
}

// A file's names, else "Sensor N"; without a file, or with one that lists no
// sensors, no names at all, and the range stays the request's.
TEST(FittedSensors, NamesOnlyWithAFile)
{
    // The TOML escapes decode to the name Rack "A" with real quote marks, which the check on
    // sensor 3 below expects.
    const StationConfig config = station_from("[[sensor]]\nnumber = 3\nname = \"Rack \\\"A\\\"\"\n");
    const auto names = sensor_names(machine_request(PageFormat::json, 1, 8, true), config);
    ASSERT_TRUE(names.has_value());
    // Index 0 is sensor 1; unlisted sensors get "Sensor N".
    EXPECT_EQ(names->name[0], "Sensor 1");
    EXPECT_EQ(names->name[2], "Rack \"A\"");
    EXPECT_EQ(names->name[7], "Sensor 8");

    // An empty config and one with only a station name must behave alike: the range stays 1,1 and
    // no names come back.
    for (const StationConfig& none : {StationConfig{}, station_from("[station]\nname = \"Lab\"\n")}) {
        PageSettings settings = machine_request(PageFormat::metrics, 1, 1, false);
        cover_fitted_sensors(settings, none);
        EXPECT_EQ(settings.first, 1);
        EXPECT_EQ(settings.last, 1);
        EXPECT_FALSE(sensor_names(settings, none).has_value());
    }
}

// The one making of the sensors' names, for the machine formats and the page
// alike: the file's names, "Sensor N" for the rest, and the sensors it does
// not list left out only when asked.
TEST(NamesFromFile, DisplayNamesAndUnlistedLeftOut)
{
    // Sensor 5 is listed with no name, so it keeps "Sensor 5" yet is not left out.
    const char* two = "[[sensor]]\nnumber = 2\nname = \"Inlet\"\n[[sensor]]\nnumber = 5\n";
    const struct {
        const char* what;
        const char* file;  // null: no file
        bool leave_out_unlisted;
        const char* second;
        const char* fifth;
        const char* left_out;  // one letter per sensor, x: left out
    } cases[] = {
        {"two listed, all kept", two, false, "Inlet", "Sensor 5", "........"},
        {"two listed, the rest left out", two, true, "Inlet", "Sensor 5", "x.xx.xxx"},
        {"no file", nullptr, false, "Sensor 2", "Sensor 5", "........"},
        {"no file, nothing listed to keep", nullptr, true, "Sensor 2", "Sensor 5", "xxxxxxxx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A null file skips parsing entirely and uses a default `StationConfig`.
        const StationConfig config = c.file != nullptr ? station_from(c.file) : StationConfig{};
        // Returns `SensorNames` directly, not an optional, so names exist even with no file.
        const SensorNames names = names_from_file(config, c.leave_out_unlisted);
        EXPECT_EQ(names.name[0], "Sensor 1");
        EXPECT_EQ(names.name[1], c.second);
        EXPECT_EQ(names.name[4], c.fifth);
        EXPECT_EQ(names.name[7], "Sensor 8");
        std::string left_out;
        for (bool out : names.left_out)
            left_out += out ? 'x' : '.';
        // With no file and `leave_out_unlisted` set, nothing is listed, so all eight come out as
        // "xxxxxxxx".
        EXPECT_EQ(left_out, c.left_out);
    }
}

}  // namespace
}  // namespace kelvara
