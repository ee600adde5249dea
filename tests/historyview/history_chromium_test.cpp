// The history on the page behind lighttpd, kvpage running as the web
// server's user against a database it may only read while its writer holds
// it open, and in Chromium: screenshots at 390 and 1,000 px.

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/cgi/web_server.h"
#include "tests/historyview/history_db.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

namespace fs = std::filesystem;

// Wall-clock time in whole Unix seconds. fill anchors every row on it, so the raw readings land in
// the page's current day.
std::int64_t now_s()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Three sensors: a day of raw readings every 5 minutes (sensor 2 failing
// for an hour of it, sensor 3 silent for two), and a year of hours before.
void fill(test::HistoryDb& db, std::int64_t now)
{
    // One transaction around roughly 900 raw rows and 26,280 hourly rows, so SQLite commits once
    // instead of once per insert.
    db.execute("BEGIN");
    // 26 hours in 300 s steps gives 313 instants, so a full day of readings lies inside the page's
    // last-day window.
    for (std::int64_t t = now - 26 * 3600; t <= now; t += 300) {
        // The phase runs from 0 to 6.283 over each day of Unix time, so each curve rises and falls
        // once a day; sensor 1 swings between 19 and 23 degrees.
        const double day = std::sin(static_cast<double>(t % 86400) / 86400.0 * 6.283);
        db.celsius(t, 1, 21.0 + 2.0 * day);
        // Integer division counts whole hours back from now. The readings from 5 h to 5 h 55 min
        // old, twelve of them, become failures with no word and status -13.
        if ((now - t) / 3600 == 5)
            db.reading(t, 2, std::nullopt, -13);
        else
            db.celsius(t, 2, 17.0 + 3.0 * day);
        // Hours 9 and 10 back leave sensor 3 with no rows at all: a gap of 24 readings rather than
        // failures.
        if ((now - t) / 3600 != 9 && (now - t) / 3600 != 10)
            db.celsius(t, 3, 4.0 - 4.0 * day);
    }
    // The raw start rounded down to its hour: a start at 7,300 s gives 7,200 s. The hourly rows
    // stop just before it, so no summary overlaps an hour that has raw rows.
    const std::int64_t first_raw = now - 26 * 3600 - (now - 26 * 3600) % 3600;
    for (std::int64_t h = first_raw - 365 * 86400; h < first_raw; h += 3600) {
        const double year = std::sin(static_cast<double>(h % 31536000) / 31536000.0 * 6.283);
        for (int sensor = 1; sensor <= 3; ++sensor) {
            // Means are in words of 1/256 degree. Sensor 2 sits at 20 degrees plus or minus up to
            // 6, which is 5,120 words at zero phase. Min and max lie 300 words, about 1.2 degrees,
            // either side, and a count of 12 matches one reading every 5 minutes.
            const double mean = (10.0 * sensor + 6.0 * year) * 256.0;
            db.hour(sensor, h, static_cast<int>(mean) - 300, mean, static_cast<int>(mean) + 300, 12);
        }
    }
    db.execute("COMMIT");
}

// The recorder's folder and files as an installed station has them: the
// web server's group may read, nobody else, and none of them may write.
void share_with_web_server(const std::string& folder, const std::string& database)
{
    // Without a www-data group the files go to the test's own effective group, so chown still gets
    // a group it may give.
    const group* web = ::getgrnam("www-data");
    const gid_t gid = web != nullptr ? web->gr_gid : ::getegid();
    // Covers the database and its write-ahead and shared-memory files. These exist here because
    // the writer's WAL-mode connection stays open and has written.
    for (const std::string suffix : {"", "-wal", "-shm"}) {
        ASSERT_EQ(::chown((database + suffix).c_str(), ::geteuid(), gid), 0) << suffix;
        // 0640 means the owner reads and writes, the group only reads, and others get nothing.
        ASSERT_EQ(::chmod((database + suffix).c_str(), 0640), 0) << suffix;
    }
    ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), gid), 0);
    // 0750 lets the group enter and list the folder but not create files in it.
    ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
}

// Runs headless Chromium once on url with the given flag, in a window of the given width and 1,100
// px tall, and waits up to 90 s.
test::ChildResult shoot(const std::string& chromium, const std::string& profile, int width, const std::string& action,
                        const std::string& url)
{
    // Each profile name gets its own HOME and user-data folder under the test's temporary folder,
    // reused by every call with that name.
    const std::string home = test::temp_dir() + "/" + profile;
    fs::create_directories(home + "/data");
    test::ChildCommand command;
    command.argv = {chromium,
                    "--headless",
                    "--no-sandbox",
                    "--disable-gpu",
                    "--disable-background-networking",
                    "--disable-component-update",
                    "--disable-sync",
                    "--no-first-run",
                    "--hide-scrollbars",
                    "--user-data-dir=" + home + "/data",
                    "--window-size=" + std::to_string(width) + ",1100",
                    action,
                    url};
    command.env = test::current_environment();
    test::set_env_entry(command.env, "HOME", home);
    return test::run_child(command, std::chrono::seconds(90));
}

// Counts the occurrences of what in text. Each search resumes one character after a match, so
// overlapping matches count: "aa" occurs twice in "aaa".
std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(HistoryInChromium, PageAndHistoryViewAtBothWidths)
{
    const std::string lighttpd = test::find_program("lighttpd", {"/usr/sbin/lighttpd", "/usr/bin/lighttpd"});
    // An empty path means the program was not found, and the test skips rather than fails.
    if (lighttpd.empty())
        GTEST_SKIP() << "lighttpd is not installed (scripts/install-deps.sh installs it)";
    const std::string chromium = test::find_program("chromium", {"/usr/bin/chromium", "/usr/bin/chromium-browser"});
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
    const std::string recorder = test::temp_dir() + "/recorder";
    fs::create_directories(recorder);
    // The writer stays open through the test, as kvrecord does.
    test::HistoryDb db(recorder + "/history.sqlite");
    fill(db, now_s());
    // The database is filled before it is shared, so the write-ahead files already exist for their
    // modes to be changed.
    share_with_web_server(recorder, db.path());
    const std::string station = test::temp_dir() + "/station.toml";
    // The station file names three sensors and points [history] at the database; the 0644 mode
    // lets the web server's user read it.
    std::ofstream(station) << "[station]\nname = \"Greenhouse\"\n"
                              "[[sensor]]\nnumber = 1\nname = \"Seedlings\"\n"
                              "[[sensor]]\nnumber = 2\nname = \"Cold frame\"\n"
                              "[[sensor]]\nnumber = 3\nname = \"Outside\"\n"
                              "[history]\ndatabase = \""
                           << db.path() << "\"\n";
    ::chmod(station.c_str(), 0644);
    test::WebServer server(lighttpd, test::temp_dir() + "/lighttpd", "sim:21.5,-,3.5", "", station);
    ASSERT_TRUE(server.ready()) << server.problem();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/kvpage?format=html";

    // As the web server's user, kvpage reads the database.
    const auto csv = test::http_exchange(server.port(), "GET /kvpage?format=csv&sensor=1 HTTP/1.1\r\nHost: x\r\n"
                                                        "Connection: close\r\n\r\n");
    // kvpage answers the CSV export as the web server's user, which needs the group read rights
    // given above.
    EXPECT_EQ(csv.status, 200) << csv.body;
    EXPECT_EQ(csv.body.rfind("time,sensor,name,celsius,status\n", 0), 0u) << csv.body;
    // The default range, the day up to now, holds about 288 of sensor 1's five-minute readings;
    // 280 is the floor checked.
    EXPECT_GE(count(csv.body, ",1,Seedlings,"), 280u);

    // Each page is checked by the SVG class it must draw once per sensor, three times in all.
    const struct {
        const char* name;
        std::string query;
        const char* svg;  // each sensor has one
    } pages[] = {
        {"history-page", "&reload=600000", "<svg class=\"spark\""},
        {"history-view", "&view=history&span=1y", "<svg class=\"chart\""},
    };
    // Screenshots go to the folder above the binaries, where they remain after the test.
    const fs::path shots = fs::path(test::bin_dir()).parent_path();
    for (const auto& page : pages) {
        // Two pages at two widths make four runs of the body, each with one DOM dump and one
        // screenshot.
        for (const int width : {390, 1000}) {
            const std::string where = std::string(page.name) + " at " + std::to_string(width) + " px";
            const auto dom = shoot(chromium, "dom", width, "--dump-dom", base + page.query);
            ASSERT_FALSE(dom.timed_out) << where;
            // On a wrong count, the first 2,000 characters of the DOM are attached to the failure.
            EXPECT_EQ(count(dom.out, page.svg), 3u) << where << "\n" << dom.out.substr(0, 2000);
            const std::string shot = (shots / (std::string(page.name) + "-" + std::to_string(width) + ".png")).string();
            std::error_code ignored;
            // A screenshot left from an earlier run is removed first, so only a file Chromium
            // writes now can pass the signature check.
            fs::remove(shot, ignored);
            const auto picture = shoot(chromium, "shot", width, "--screenshot=" + shot, base + page.query);
            ASSERT_FALSE(picture.timed_out) << where;
            EXPECT_EQ(picture.exit_status, 0) << where << ": " << picture.err;
            // If no file was written, the read fails, signature stays zeroed and the comparison
            // fails. The expected bytes are the PNG file signature.
            std::ifstream png(shot, std::ios::binary);
            char signature[8] = {};
            png.read(signature, sizeof signature);
            EXPECT_EQ(std::string(signature, sizeof signature), "\x89PNG\r\n\x1A\n") << shot;
        }
    }
}

}  // namespace
}  // namespace kelvara
