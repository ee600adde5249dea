/*
 * Checks how kvquery's command line becomes ClientOptions and how a -wait text becomes
 * milliseconds. parse puts a program name in front of the given words, and the table test compares
 * every ClientOptions field it covers against an Expected whose defaults are what an empty command
 * line gives. Further tests check that the address and the wait text are argv's own pointers, and
 * which wait texts are accepted.
 */
#include "client/client_options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

// Each case sets only the fields it changes with designated initializers, which must follow this
// member order.
struct Expected {
    bool show_help = false;
    int service_port = 7323;
    std::string server_address = "127.0.0.1";
    bool mean = false;
    int first_sensor = 1;
    int last_sensor = 1;
    bool fahrenheit = false;
    bool json = false;
};

// server_address may point at one of the words; those are string literals from the cases, so the
// pointer outlives this vector.
ClientOptions parse(const std::vector<const char*>& words)
{
    std::vector<const char*> argv{"kvquery"};
    argv.insert(argv.end(), words.begin(), words.end());
    ClientOptions options;
    parse_client_args(static_cast<int>(argv.size()), argv.data(), options);
    return options;
}

std::string joined(const std::vector<const char*>& words)
{
    // Gives the trace text: {"-what", "4"} becomes " -what 4".
    std::string text;
    for (const char* w : words)
        text += std::string(" ") + w;
    return text;
}

TEST(ParseClientArgs, CommandLines)
{
    struct Case {
        std::vector<const char*> words;
        Expected expected;
    };
    // From the table: a range whose first sensor is outside 1..8 is dropped whole ("0-9", "abc"
    // keep 1-1), and a last sensor past 8 or below the first becomes the first ("2-9" gives 2-2,
    // "5-2" gives 5-5). A port is read as a leading number, " 9001x" giving 9001 and "abc" 0.
    const Case cases[] = {
        {{}, {}},
        // The sensor range from the defaults.
        {{"-what", "3-5"}, {.first_sensor = 3, .last_sensor = 5}},
        {{"-what", "4"}, {.first_sensor = 4, .last_sensor = 4}},
        {{"-what", "5-2"}, {.first_sensor = 5, .last_sensor = 5}},
        {{"-what", "0-9"}, {}},
        {{"-what", "2-9"}, {.first_sensor = 2, .last_sensor = 2}},
        {{"-what", "abc"}, {}},
        {{"-what", "1-8"}, {.first_sensor = 1, .last_sensor = 8}},
        {{"-what"}, {}},
        // A later range keeps the fields it does not supply, and is clamped again.
        {{"-what", "2-6", "-what", "4"}, {.first_sensor = 4, .last_sensor = 6}},
        {{"-what", "2-6", "-what", "7"}, {.first_sensor = 7, .last_sensor = 7}},
        {{"-what", "3-5", "-what", "x-2"}, {.first_sensor = 3, .last_sensor = 5}},
        // Ports are read as numbers and not judged here.
        {{"-port", "8000"}, {.service_port = 8000}},
        {{"-port", "70000"}, {.service_port = 70000}},
        {{"-port", "abc"}, {.service_port = 0}},
        {{"-port", " 9001x"}, {.service_port = 9001}},
        {{"-port", "8000", "-port", "9000"}, {.service_port = 9000}},
        {{"-port"}, {}},
        // A value is the next word, whatever it looks like.
        {{"-port", "-help"}, {.service_port = 0}},
        {{"-addr", "-mean"}, {.server_address = "-mean"}},
        {{"-what", "-far"}, {}},
        {{"-addr", "host.example", "-far", "-mean"},
         {.server_address = "host.example", .mean = true, .fahrenheit = true}},
        {{"-addr"}, {}},
        // Help anywhere, and the walk goes on behind it.
        {{"-what", "2", "-h", "-port", "9000"},
         {.show_help = true, .service_port = 9000, .first_sensor = 2, .last_sensor = 2}},
        {{"-?"}, {.show_help = true}},
        {{"-help", "-far"}, {.show_help = true, .fahrenheit = true}},
        // The document instead of the lines, with any other option.
        {{"-json"}, {.json = true}},
        {{"-what", "2-4", "-json", "-mean"}, {.mean = true, .first_sensor = 2, .last_sensor = 4, .json = true}},
        {{"-addr", "-json"}, {.server_address = "-json"}},
        {{"-JSON", "--json", "-json=1"}, {}},
        // Whole, case-sensitive words only; anything else is skipped.
        {{"-HELP", "-Mean", "-far=1", "--far", "extra", "-meanx", "-what=2"}, {}},
    };
    for (const Case& c : cases) {
        const ClientOptions got = parse(c.words);
        SCOPED_TRACE("kvquery" + joined(c.words));
        EXPECT_EQ(got.show_help, c.expected.show_help);
        EXPECT_EQ(got.service_port, c.expected.service_port);
        // EXPECT_EQ on two char pointers compares addresses, so the text is compared as
        // std::string.
        EXPECT_EQ(std::string(got.server_address), c.expected.server_address);
        EXPECT_EQ(got.mean, c.expected.mean);
        EXPECT_EQ(got.first_sensor, c.expected.first_sensor);
        EXPECT_EQ(got.last_sensor, c.expected.last_sensor);
        EXPECT_EQ(got.fahrenheit, c.expected.fahrenheit);
        EXPECT_EQ(got.json, c.expected.json);
    }
}

TEST(ParseClientArgs, AddressPointsAtTheArgumentItself)
{
    const char* argv[] = {"kvquery", "-addr", "thermo.lan"};
    ClientOptions options;
    parse_client_args(3, argv, options);
    // Both are const char*, so this checks the address: the options keep argv's own pointer, not a
    // copy of the text.
    EXPECT_EQ(options.server_address, argv[2]);
}

TEST(ClientWait, SecondsWithUpToThreeDecimals)
{
    const struct {
        const char* text;
        bool ok;
        int ms;
    } cases[] = {
        {"5", true, 5000},
        {"12.5", true, 12500},
        {"0.1", true, 100},
        {"300", true, 300000},
        {"0.125", true, 125},
        {"10.25", true, 10250},
        {"0.099", false, 0},
        {"300.001", false, 0},
        {"0", false, 0},
        {"", false, 0},
        {"abc", false, 0},
        {"5s", false, 0},
        {"-5", false, 0},
        {"1.", false, 0},
        {".5", false, 0},
        {"1.2345", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        // Seeded with -1 and checked only on success; what a failed parse leaves in ms is not
        // tested.
        int ms = -1;
        EXPECT_EQ(client_wait_from_text(c.text, ms), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ms, c.ms) << c.text;
        }
    }
    int ms = -1;
    EXPECT_FALSE(client_wait_from_text(nullptr, ms));
}

TEST(ParseClientArgs, WaitIsKeptAsGivenForTheRunToCheck)
{
    const char* argv[] = {"kvquery", "-wait", "12.5", "-what", "1-3"};
    ClientOptions options;
    parse_client_args(5, argv, options);
    // The wait text is kept as argv's pointer and judged only when the run uses it, so parsing
    // "12.5" here cannot fail.
    EXPECT_EQ(options.wait_text, argv[2]);
    EXPECT_EQ(options.last_sensor, 3);
}

}  // namespace
}  // namespace kelvara
