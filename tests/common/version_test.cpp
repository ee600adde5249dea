// The one version number: set by project() in the top-level CMakeLists.txt,
// said by every program's -version and --version and carried by the banners,
// the manual pages and the Debian packages.

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;

// The number as the build file sets it, read from the source, not the header.
std::string project_version()
{
    const std::string cmake = test::read_whole_file(test::source_dir() + "/CMakeLists.txt");
    std::smatch match;
    if (!std::regex_search(cmake, match, std::regex(R"(project\(Kelvara VERSION ([0-9][0-9.]*))")))
        return "";
    return match[1];
}

test::ChildResult run(const std::string& program, const std::vector<std::string>& words,
                      const std::vector<std::pair<std::string, std::string>>& env = {})
{
    test::ChildCommand command;
    command.argv = words;
    command.argv.insert(command.argv.begin(), test::program(program));
    command.env = test::current_environment();
    for (const auto& [name, value] : env)
        test::set_env_entry(command.env, name, value);
    return test::run_child(command, 10s);
}

TEST(Version, TheBuildFileSetsOne)
{
    EXPECT_TRUE(std::regex_match(project_version(), std::regex(R"([0-9]+\.[0-9]+(\.[0-9]+)?)")))
        << "project(Kelvara VERSION ...) not found in CMakeLists.txt";
}

TEST(Version, EveryProgramSaysItAloneAndSucceeds)
{
    const std::string version = project_version();
    ASSERT_FALSE(version.empty());
    const struct {
        const char* program;
        std::vector<std::string> words;
    } cases[] = {
        {"kvserver", {"-version"}},
        {"kvserver", {"--version"}},
        // Before any other option is acted on: no server starts.
        {"kvserver", {"-port", "7323", "-version"}},
        {"kvquery", {"-version"}},
        {"kvquery", {"--version"}},
        {"kvquery", {"-json", "-version"}},
        {"kvprobe", {"-version"}},
        {"kvprobe", {"--version"}},
        {"kvpage", {"-version"}},
        {"kvpage", {"--version"}},
        {"kvmqtt", {"-version"}},
        {"kvmqtt", {"--version"}},
        // Before the configuration is read: a file that is not there is no matter.
        {"kvmqtt", {"-config", "/nonexistent.toml", "-version"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.words.back());
        const test::ChildResult result = run(c.program, c.words);
        ASSERT_TRUE(result.started);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.out, std::string(c.program) + " (Kelvara) " + version + "\n");
        EXPECT_EQ(result.err, "");
    }
}

// Under a web server the arguments are a query's search words: a page that
// asks "?-version" gets the page, not a line that is no CGI response.
TEST(Version, KvpageUnderAWebServerIgnoresIt)
{
    const test::ChildResult result = run("kvpage", {"-version"},
                                         {{"GATEWAY_INTERFACE", "CGI/1.1"},
                                          {"REQUEST_METHOD", "GET"},
                                          {"QUERY_STRING", "-version"},
                                          {"KELVARA_COM3", "sim:21.5"}});
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out.find("(Kelvara)"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.rfind("Content-", 0), 0U) << result.out;
}

TEST(Version, BannersCarryIt)
{
    const std::string version = project_version();
    ASSERT_FALSE(version.empty());
    EXPECT_EQ(run("kvserver", {"-h"}).out.substr(0, 28 + version.size()),
              "Kelvara thermometer server " + version + "\n");
    EXPECT_EQ(run("kvquery", {"-h"}).out.substr(0, 28 + version.size()),
              "Kelvara thermometer client " + version + "\n");
}

TEST(Version, ManualPagesCarryIt)
{
    const std::string version = project_version();
    ASSERT_FALSE(version.empty());
    for (const char* page : {"kvserver", "kvquery", "kvpage", "kvprobe", "kvmqtt"}) {
        SCOPED_TRACE(page);
        const std::string text = test::read_whole_file(test::build_dir() + "/dist/man/" + page + ".1");
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text.find("\"Kelvara " + version + "\""), std::string::npos) << text.substr(0, 120);
    }
}

// The packages take their version from the top entry of debian/changelog.
TEST(Version, TheDebianPackagesCarryIt)
{
    const std::string version = project_version();
    ASSERT_FALSE(version.empty());
    const std::string changelog = test::read_whole_file(test::source_dir() + "/debian/changelog");
    EXPECT_EQ(changelog.rfind("kelvara (" + version + ") ", 0), 0U) << changelog.substr(0, 80);
}

}  // namespace
}  // namespace kelvara
