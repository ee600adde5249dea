// kvpage with a history database: the cards' small lines, the history view
// and the exports, and, without history, the page exactly as it was.

#include "cgi/kvpage_run.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "cgi/page_history.h"
#include "config/station_config.h"
#include "sensorbus/bus_clock.h"
#include "tests/historyview/history_db.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

// NOW is a whole hour, twelve hours after a midnight, so the day window runs from NOW − 86,400 to
// NOW.
constexpr std::int64_t NOW = 1796126400;  // 2026-12-01T12:00:00Z

// kvpage's wall clock is pinned to NOW, so the day window and the export times are the same on
// every run.
std::chrono::system_clock::time_point fixed_now()
{
    return std::chrono::system_clock::time_point(std::chrono::seconds(NOW));
}

// A fixed steady-clock point, the same on every call.
std::chrono::steady_clock::time_point steady()
{
    return {};
}

// Counts the sleep hook's calls during one serve; zero means kvpage never paused for a sweep of
// the bus.
int sweep_pauses = 0;
void count_pause(int)
{
    ++sweep_pauses;
}

class KvpageHistory : public ::testing::Test {
protected:
    // The page template is found beside kvpage, as a web server runs it.
    void SetUp() override
    {
        // Each test moves the working folder to the binaries' folder, and TearDown restores it, so
        // later tests see the folder they started in.
        old_dir_ = std::filesystem::current_path();
        std::filesystem::current_path(test::bin_dir());
    }
    void TearDown() override { std::filesystem::current_path(old_dir_); }

    // A station of three named sensors whose [history] names database
    // (none: no [history] section).
    std::string station(const std::optional<std::string>& database)
    {
        // files_ numbers each station file, so serving two configs in one test never rewrites a
        // file already in use.
        const std::string path = test::temp_dir() + "/k" + std::to_string(files_++) + ".toml";
        std::ofstream file(path);
        file << "[station]\nname = \"Shed\"\n";
        for (int n = 1; n <= 3; ++n)
            file << "[[sensor]]\nnumber = " << n << "\nname = \"S" << n << "\"\n";
        // Without a database, no [history] section is written at all.
        if (database)
            file << "[history]\ndatabase = \"" << *database << "\"\n";
        return path;
    }

    // Runs kvpage in-process as one CGI GET with query, counting pauses through the sleep hook and
    // putting the previous hook back afterwards. It returns everything kvpage wrote, headers
    // included.
    std::string serve(const std::string& config, const std::string& query)
    {
        const test::Environment environment({"KELVARA_CONFIG=" + config,
                                             "THERM_SERVER=", "KELVARA_COM3=sim:21.5,-,25.5", "REQUEST_METHOD=GET",
                                             "QUERY_STRING=" + query});
        std::istringstream input;
        std::ostringstream out;
        sweep_pauses = 0;
        const SleepHook previous = set_sleep_hook(count_pause);
        // kvpage must exit 0 even for a refused request, which still writes a Status header.
        EXPECT_EQ(run_kvpage(environment.get(), input, out, steady, fixed_now), 0);
        set_sleep_hook(previous);
        return out.str();
    }

    std::filesystem::path old_dir_;
    int files_ = 0;
};

// No database, an empty one, one with nothing good in the last day: the
// page's bytes are those of a station that records nothing.
TEST_F(KvpageHistory, PageIsUnchangedWithoutHistory)
{
    const std::string missing = test::temp_dir() + "/missing.sqlite";
    // The missing database is named but never created, and the page served without it is the
    // reference for the two databases below.
    const std::string page = serve(station(missing), "format=html");
    ASSERT_NE(page.find("<div class=\"sensor\"><span class=\"name\">S1</span>"), std::string::npos) << page;
    EXPECT_EQ(page.find("<svg"), std::string::npos);
    test::HistoryDb empty(test::temp_dir() + "/empty.sqlite");
    test::HistoryDb old(test::temp_dir() + "/old.sqlite");
    // old has a good reading 60 s before the day, a summary two days back, and only a failed
    // reading inside the day, so nothing good falls in the window.
    old.celsius(NOW - 86400 - 60, 1, 20.0);
    old.hour(1, NOW - 2 * 86400, 5000, 5000, 5000, 60);
    old.reading(NOW - 60, 1, std::nullopt, -13);
    for (const test::HistoryDb* db : {&empty, &old})
        EXPECT_EQ(serve(station(db->path()), "format=html"), page) << db->path();
    // Reading must not create the missing file.
    EXPECT_FALSE(std::filesystem::exists(missing));
    // Without a station file there is no database to look for.
    EXPECT_EQ(serve("none", "format=html").find("<svg"), std::string::npos);
}

TEST_F(KvpageHistory, CardsShowTheLastDay)
{
    test::HistoryDb db(test::temp_dir() + "/day.sqlite");
    db.celsius(NOW - 86400 - 60, 1, 10.0);  // before the day: not on the line
    db.celsius(NOW - 3600, 1, 20.0);
    db.celsius(NOW - 3540, 1, 22.5);
    db.celsius(NOW - 60, 3, -1.0);
    // The same checks run in Celsius and Fahrenheit: 20.0, 22.5 and -1.0 °C become 68.0, 72.5 and
    // 30.2 °F.
    for (const bool fahrenheit : {false, true}) {
        const std::string page = serve(station(db.path()), fahrenheit ? "format=html&unit=far" : "format=html");
        std::istringstream lines(page);
        std::string line;
        std::vector<std::string> cards;
        while (std::getline(lines, line)) {
            // A card is a line starting with the sensor div, failed or not, and exactly one is
            // expected for each sensor.
            if (line.rfind("<div class=\"sensor\"", 0) == 0 || line.rfind("<div class=\"sensor failed\"", 0) == 0)
                cards.push_back(line);
        }
        ASSERT_EQ(cards.size(), 3u);
        const std::string unit = fahrenheit ? "&amp;unit=far" : "";
        // The card links to the one-day history view at the sensor's section and carries the unit,
        // with & written as &amp; in the HTML.
        EXPECT_NE(cards[0].find("href=\"?format=html&amp;view=history&amp;span=1d" + unit + "#sensor-1\""),
                  std::string::npos)
            << cards[0];
        // The min ignores the 10.0 reading from before the day.
        EXPECT_NE(cards[0].find(fahrenheit ? "24 h: min 68.0&nbsp;&#176;F, max 72.5&nbsp;&#176;F"
                                           : "24 h: min 20.0&nbsp;&#176;C, max 22.5&nbsp;&#176;C"),
                  std::string::npos)
            << cards[0];
        // Sensor 2 has no rows, so its card has no line.
        EXPECT_EQ(cards[1].find("<svg"), std::string::npos) << cards[1];
        // Sensor 3's single reading is drawn as a circle.
        EXPECT_NE(cards[2].find("<circle"), std::string::npos) << cards[2];
        EXPECT_NE(cards[2].find(fahrenheit ? "min 30.2&nbsp;&#176;F" : "min -1.0&nbsp;&#176;C"), std::string::npos);
    }
}

// The view reads the database alone: no sweep of the bus.
TEST_F(KvpageHistory, HistoryViewHasAChartPerSensorAndNoSweep)
{
    test::HistoryDb db(test::temp_dir() + "/view.sqlite");
    // Two hourly summaries for sensor 2 only, three days back: inside 7 days but outside one.
    db.hour(2, NOW - 3 * 86400, 5000, 5100, 5200, 60);
    db.hour(2, NOW - 3 * 86400 + 3600, 5000, 5100, 5200, 60);
    const std::string config = station(db.path());
    const std::string week = serve(config, "format=html&view=history&span=7d");
    EXPECT_EQ(sweep_pauses, 0);
    // The response starts with the CGI header followed by the document type.
    EXPECT_EQ(week.rfind("Content-type: text/html\n\n<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(week.find("<title>Shed: history</title>"), std::string::npos);
    EXPECT_NE(week.find("<strong>7 days</strong>"), std::string::npos);
    for (const char* section : {"id=\"sensor-1\"", "id=\"sensor-2\"", "id=\"sensor-3\""})
        EXPECT_NE(week.find(section), std::string::npos) << section;
    // One chart: sensor 2's.
    const std::size_t chart = week.find("<svg class=\"chart\"");
    // The one chart sits between sensor 2's section and sensor 3's, and no second chart follows
    // it.
    EXPECT_GT(chart, week.find("id=\"sensor-2\""));
    EXPECT_LT(chart, week.find("id=\"sensor-3\""));
    EXPECT_EQ(week.find("<svg class=\"chart\"", chart + 1), std::string::npos);
    EXPECT_NE(week.find("Nothing recorded in the last 7 days."), std::string::npos);
    // A day holds none of those hours.
    const std::string day = serve(config, "format=html&view=history");
    EXPECT_EQ(day.find("<svg"), std::string::npos);
    // Only 1d, 7d and 1y are accepted; anything else is a 400 with the reason.
    EXPECT_EQ(serve(config, "format=html&view=history&span=2d"),
              "Status: 400 Bad Request\nContent-type: text/plain\n\nspan must be 1d, 7d or 1y.\n");
}

TEST_F(KvpageHistory, ExportsAndTheirRefusals)
{
    test::HistoryDb db(test::temp_dir() + "/export.sqlite");
    // Sensor 3 has a good reading two minutes before NOW and a failure with status -30 one minute
    // before.
    db.celsius(NOW - 120, 3, 21.5);
    db.reading(NOW - 60, 3, std::nullopt, -30);
    const std::string config = station(db.path());
    // The CSV's default range, the day up to NOW, holds both readings; the failed one has an empty
    // celsius.
    EXPECT_EQ(serve(config, "format=csv&sensor=3"),
              "Content-type: text/csv; charset=utf-8\n\ntime,sensor,name,celsius,status\n"
              "2026-12-01T11:58:00Z,3,S3,21.5,0\n2026-12-01T11:59:00Z,3,S3,,-30\n");
    // to defaults to NOW, and the failure's error text follows from its status.
    EXPECT_EQ(serve(config, "format=history&sensor=3&from=2026-12-01T11:59:00Z"),
              "Content-type: application/json\n\n{\"step\":\"raw\",\"from\":\"2026-12-01T11:59:00Z\",\"to\":"
              "\"2026-12-01T12:00:00Z\",\"sensors\":[{\"sensor\":3,\"name\":\"S3\"}],\"readings\":[{\"time\":"
              "\"2026-12-01T11:59:00Z\",\"sensor\":3,\"status\":-30,\"error\":\"no answer from kvserver\"}],"
              "\"truncated\":false}\n");
    EXPECT_EQ(serve(config, "format=csv&step=day"),
              "Status: 400 Bad Request\nContent-type: text/plain\n\nstep must be raw or hour.\n");
    // A database file that does not exist means no history: 404.
    EXPECT_EQ(serve(station(test::temp_dir() + "/none.sqlite"), "format=csv"),
              "Status: 404 Not Found\nContent-type: text/plain\n\nThis station records no history.\n");
    // serve resets the counter, so this covers the last request only.
    EXPECT_EQ(sweep_pauses, 0);
}

}  // namespace
}  // namespace kelvara

namespace kelvara {
namespace {

// The page reads the database the recorder writes: [history] database, its
// default once a settings file is read, none without a file.
TEST(HistorySetting, ThePageReadsTheRecordersDatabase)
{
    // Each case holds a settings text, the database path expected when it parses, and the start of
    // the expected error; an empty error means the text must parse.
    const struct {
        const char* text;
        std::optional<std::string> database;
        const char* error;
    } cases[] = {
        {"[station]\nname = \"x\"\n", "/var/lib/kelvara/history.sqlite", ""},
        {"[history]\ndatabase = \"/srv/h.sqlite\"\n", "/srv/h.sqlite", ""},
        {"[history]\ndatabase = \"\"\n", std::nullopt, "k.toml:2: database must not be empty"},
        {"[history]\n\ndatabase = 5\n", std::nullopt, "k.toml:3: "},
    };
    for (const auto& c : cases) {
        StationConfig config;
        std::string error;
        const bool good = parse_station_config(c.text, "k.toml", "host", config, error);
        EXPECT_EQ(good, *c.error == '\0') << c.text << error;
        // rfind at position 0 checks that the error starts with the expected text; an empty prefix
        // matches any error, including none.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << error;
        if (good) {
            EXPECT_EQ(history_database_path(config), c.database) << c.text;
        }
    }
    // A default-constructed config, with no settings file read, has no database.
    EXPECT_EQ(history_database_path(StationConfig{}), std::nullopt);
}

}  // namespace
}  // namespace kelvara
