// kvpage as a web server starts it: a CGI environment, the body on standard
// input, the current folder holding (or not) the template.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// The opening of kvpage's built-in page, which is expected when the current folder has no
// template, as in the case run in empty_folder().
const char FALLBACK_START[] = "Content-type: text/html\n\n<html><head><title>Vistrel</title>";

test::ChildResult run_kvpage_process(const Env& request, const std::string& cwd, const std::string& body = "")
{
    test::ChildCommand command;
    // The environment starts empty, so nothing of the test runner's own leaks into kvpage. Only
    // TMPDIR and a simulated bus on each of the four ports are given.
    command.argv = {test::bin_dir() + "/kvpage"};
    // Only what a web server would hand over; every port simulated.
    command.env = {"TMPDIR=" + test::temp_dir(),
                   "KELVARA_COM1=sim:", "KELVARA_COM2=sim:", "KELVARA_COM3=sim:", "KELVARA_COM4=sim:"};
    // Each request variable is then applied with set_env_entry, including the case's own
    // KELVARA_COMn value.
    for (const auto& [name, value] : request)
        test::set_env_entry(command.env, name, value);
    // The working folder decides whether kvpage finds a template. body goes to standard input, and
    // the run is cut off after 20 seconds.
    command.cwd = cwd;
    command.input = body;
    return test::run_child(command, std::chrono::seconds(20));
}

std::string empty_folder()
{
    // Nothing is ever written into this folder, so it never holds a template.
    std::string dir = test::temp_dir() + "/no-template";
    std::filesystem::create_directories(dir);
    return dir;
}

TEST(KvpageProcess, AnswersEachRequestOnTheSimulatedBus)
{
    const std::string bins = test::bin_dir();
    const std::string bare = empty_folder();
    // In "sim:21.5,-,25.5" the '-' makes sensor 2 answer Er-13. THERM_PORT wins over port=, so 19
    // is printed as "19.0". A port number of 7 gives Er-14 for every sensor. With no CGI
    // variables, only sensor 1 is shown, and unit=far turns 25.5 into 77.9.
    struct Case {
        const char* what;
        Env env;
        std::string cwd;
        std::string body;
        std::string expected;
    } cases[] = {
        {"GET a range",
         {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "what=1-3"}, {"KELVARA_COM3", "sim:21.5,-,25.5"}},
         bins,
         "",
         "Content-type: text/plain\n\n21.5 C Er-13 25.5 C \n"},
        {"no CGI environment at all",
         {{"KELVARA_COM3", "sim:21.5,-,25.5"}},
         bins,
         "",
         "Content-type: text/plain\n\n21.5 C \n"},
        {"POST body",
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "17"}, {"KELVARA_COM3", "sim:21.5,-,25.5"}},
         bins,
         "what=2-3&unit=far",
         "Content-type: text/plain\n\nEr-13 77.9 F \n"},
        {"THERM_PORT over the port parameter",
         {{"REQUEST_METHOD", "GET"},
          {"QUERY_STRING", "port=3"},
          {"THERM_PORT", "1"},
          {"KELVARA_COM1", "sim:19"},
          {"KELVARA_COM3", "sim:30"}},
         bins,
         "",
         "Content-type: text/plain\n\n19.0 C \n"},
        {"port parameter",
         {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "port=2&what=2"}, {"KELVARA_COM2", "sim:1,-0.5"}},
         bins,
         "",
         "Content-type: text/plain\n\n-0.5 C \n"},
        {"COM port that does not exist",
         {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "what=1-2"}, {"THERM_PORT", "7"}},
         bins,
         "",
         "Content-type: text/plain\n\nEr-14 Er-14 \n"},
        {"built-in page without the template",
         {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "format=html&what=1-3"}, {"KELVARA_COM3", "sim:21.5,-,25.5"}},
         bare,
         "",
         std::string(FALLBACK_START) +
             "<meta name=description content=Ombrisk Vistrel><meta name=keywords content=Ombrisk, "
             "WEB, thermometer></head><body><p align=center><font color=#000080><strong><big><big>"
             "Vistrel</big></big><br><big><big>by <em>Ombrisk</big></big><br></em></strong></font>"
             "<a href=http://thermometer.example/>http://thermometer.example/</a></p><hr><p "
             "align=center><big><big><big><big><strong><font color=#800000>\n"
             "21.5\xB0"
             "C Er-13 25.5\xB0"
             "C \n"
             "</font></strong></big></big></big></big></p><hr></body></html>\n"},
    };
    for (const auto& c : cases) {
        // Each run must start, finish in time, exit with 0 and write nothing to standard error
        // before its output is compared byte for byte.
        auto result = run_kvpage_process(c.env, c.cwd, c.body);
        ASSERT_TRUE(result.started) << c.what;
        EXPECT_FALSE(result.timed_out) << c.what;
        EXPECT_EQ(result.exit_status, 0) << c.what;
        EXPECT_EQ(result.err, "") << c.what;
        EXPECT_EQ(result.out, c.expected) << c.what;
    }
}

// A station's file with its name and three named sensors.
std::string station_file()
{
    const std::string path = test::temp_dir() + "/station.toml";
    std::ofstream(path, std::ios::binary) << "[station]\n"
                                             "name = \"Cellar <&> \\\"north\\\"\"\n"
                                             "[[sensor]]\nnumber = 1\nname = \"Rack inlet\"\n"
                                             "[[sensor]]\nnumber = 2\nname = \"K\\u00fcche\"\n"
                                             "[[sensor]]\nnumber = 3\nname = \"Cold aisle\"\n";
    return path;
}

std::int64_t unix_now()
{
    // Whole seconds since the epoch, used to bracket the page's timestamp.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(KvpageProcess, FillsTheShippedTemplateBesideIt)
{
    const std::int64_t before = unix_now();
    // bin_dir holds the shipped skeleton.html. TZ=UTC0 makes the timestamp's offset +00:00, and
    // the empty THERM_SERVER is part of the request's environment.
    auto result = run_kvpage_process({{"REQUEST_METHOD", "GET"},
                                      {"QUERY_STRING", "format=html&what=1-3&reload=900"},
                                      {"KELVARA_COM3", "sim:21.5,-,25.5"},
                                      {"KELVARA_CONFIG", station_file()},
                                      {"THERM_SERVER", ""},
                                      {"TZ", "UTC0"}},
                                     test::bin_dir());
    const std::int64_t after = unix_now();
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    const std::string& page = result.out;
    EXPECT_EQ(page.rfind("Content-type: text/html\n\n<!DOCTYPE html>", 0), 0u) << page;
    EXPECT_NE(page.find(">Cellar &lt;&amp;&gt; &quot;north&quot;</h1>"), std::string::npos) << page;
    EXPECT_NE(page.find("<div class=\"sensor\"><span class=\"name\">Rack inlet</span> "
                        "<span class=\"value\">21.5&nbsp;&#176;C</span></div>\n"
                        "<div class=\"sensor failed\"><span class=\"name\">K&#252;che</span> "
                        "<span class=\"failure\">no chip answers at this address</span> "
                        "<span class=\"code\">Er-13</span></div>\n"
                        "<div class=\"sensor\"><span class=\"name\">Cold aisle</span> "
                        "<span class=\"value\">25.5&nbsp;&#176;C</span></div>\n"),
              std::string::npos)
        << page;
    // reload=900 must reach the page as the value of a script assignment.
    EXPECT_NE(page.find("= 900;"), std::string::npos) << page;
    // As the message says, an apostrophe anywhere in the output is taken as a token left unfilled,
    // so the filled page must contain none.
    EXPECT_EQ(page.find('\''), std::string::npos) << "a token left unfilled";

    // Dated in the CGI's zone, between the start and the end of the request.
    const std::string opening = "Read at <time datetime=\"";
    const std::size_t at = page.find(opening);
    ASSERT_NE(at, std::string::npos) << page;
    std::tm taken{};
    // The datetime attribute is parsed as UTC, and timegm turns it into epoch seconds. It must lie
    // between the two truncated clock readings, which a request finishing within the same second
    // still meets.
    const char* rest = ::strptime(page.c_str() + at + opening.size(), "%Y-%m-%dT%H:%M:%S+00:00\">", &taken);
    ASSERT_NE(rest, nullptr) << page.substr(at, 100);
    const std::int64_t taken_s = ::timegm(&taken);
    EXPECT_GE(taken_s, before);
    EXPECT_LE(taken_s, after);
}

// A template that knows only the readings and the reload time gives, with a
// station's names, the bytes kvpage wrote with it before the page had names.
TEST(KvpageProcess, TemplateWithTheFirstTokensOnlyIsUnchanged)
{
    // The macro names the folder holding an older template and the page that was saved from it.
    const std::string data = KVPAGE_TEST_DATA_DIR;
    const std::string folder = test::temp_dir() + "/first-tokens";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(data + "/skeleton_before_cards.html", folder + "/skeleton.html",
                               std::filesystem::copy_options::overwrite_existing);
    std::ifstream file(data + "/skeleton_before_cards.page", std::ios::binary);
    const std::string expected((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Stops with a clear failure when the saved page is missing or empty, instead of comparing
    // against a bare header.
    ASSERT_FALSE(expected.empty());
    auto result = run_kvpage_process({{"REQUEST_METHOD", "GET"},
                                      {"QUERY_STRING", "format=html&what=1-3&reload=900"},
                                      {"KELVARA_COM3", "sim:21.5,-,25.5"},
                                      {"KELVARA_CONFIG", station_file()},
                                      {"THERM_SERVER", ""}},
                                     folder);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "Content-type: text/html\n\n" + expected);
}

// Without what=, the line and the page show the sensors the file lists, as
// metrics and JSON do; a file without a list, or a what=, keeps the range.
TEST(KvpageProcess, WithoutARangeShowsTheSensorsTheFileLists)
{
    // listed names sensors 1 and 3, and only sensor 3 has a name, so the page must call sensor 1
    // "Sensor 1".
    const std::string listed = test::temp_dir() + "/listed.toml";
    std::ofstream(listed, std::ios::binary)
        << "[[sensor]]\nnumber = 1\n[[sensor]]\nnumber = 3\nname = \"Cold aisle\"\n";
    const std::string unlisted = test::temp_dir() + "/unlisted.toml";
    std::ofstream(unlisted, std::ios::binary) << "[station]\nname = \"Cellar\"\n";
    const struct {
        const char* what;
        std::string config;
        std::string query;
        std::string line;
    } cases[] = {
        {"listed, no range", listed, "", "21.5 C 25.5 C \n"},
        {"listed, unit=far", listed, "unit=far", "70.7 F 77.9 F \n"},
        {"listed, what=1-3", listed, "what=1-3", "21.5 C Er-13 25.5 C \n"},
        {"no list", unlisted, "", "21.5 C \n"},
        {"no file", "none", "", "21.5 C \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto plain = run_kvpage_process({{"REQUEST_METHOD", "GET"},
                                               {"QUERY_STRING", c.query},
                                               {"KELVARA_COM3", "sim:21.5,-,25.5"},
                                               {"KELVARA_CONFIG", c.config},
                                               {"THERM_SERVER", ""}},
                                              empty_folder());
        EXPECT_EQ(plain.out, "Content-type: text/plain\n\n" + c.line);
        EXPECT_EQ(plain.err, "");
    }
    // Run from bin_dir, so the HTML comes from the shipped template.
    const auto page = run_kvpage_process({{"REQUEST_METHOD", "GET"},
                                          {"QUERY_STRING", "format=html"},
                                          {"KELVARA_COM3", "sim:21.5,-,25.5"},
                                          {"KELVARA_CONFIG", listed},
                                          {"THERM_SERVER", ""}},
                                         test::bin_dir());
    EXPECT_NE(page.out.find("<span class=\"name\">Sensor 1</span>"), std::string::npos) << page.out;
    EXPECT_NE(page.out.find("<span class=\"name\">Cold aisle</span>"), std::string::npos) << page.out;
    // Sensor 2 is not listed, so the page must have no card for it.
    EXPECT_EQ(page.out.find("<span class=\"name\">Sensor 2</span>"), std::string::npos) << page.out;
}

}  // namespace
}  // namespace kelvara
