// kvpage behind a real web server, reading the port itself or through
// kvserver, and its page in a real browser.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/child_process.h"
#include "tests/cgi/web_server.h"
#include "tests/support/kvserver_process.h"
#include "tests/support/test_env.h"
#include "tests/support/udp_socket.h"

namespace kelvara {
namespace {

namespace fs = std::filesystem;

// Simulated port shared by the lighttpd tests. With what=1-3 its three sensors give the plain page
// "21.5 C Er-13 25.5 C \n", so the middle "-" entry is a sensor failing with Er-13.
const char COM3_DEVICE[] = "sim:21.5,-,25.5";
// Bytes the dumped DOM holds for the degree sign. Expected values are built from them as the
// record writes them, e.g. "21.5_" then these bytes then "C", where _ marks the no-break space.
const char DEGREE_UTF8[] = "\xC2\xB0";

// Sets path through find_program and returns an empty reason when lighttpd was found. A non-empty
// reason is the message each test hands to GTEST_SKIP, so a host without lighttpd skips these
// tests instead of failing them.
std::string lighttpd_or_skip_reason(std::string& path)
{
    path = test::find_program("lighttpd", {"/usr/sbin/lighttpd", "/usr/bin/lighttpd"});
    return path.empty() ? "lighttpd is not installed (scripts/install-deps.sh installs it)" : "";
}

std::string get_request(int port, const std::string& target)
{
    // A minimal HTTP/1.1 GET. Host carries the port, and Connection: close asks the server to end
    // the connection after its one reply.
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
}

bool has_header(const std::string& headers, const std::string& line)
{
    // Wrapping the line in CRLF on both sides makes it match only a whole header line.
    // "Content-type: text/plain" therefore does not match a longer value, such as one with a
    // charset parameter. A line that comes first in headers, or has no CRLF after it, is not
    // found.
    return headers.find("\r\n" + line + "\r\n") != std::string::npos;
}

TEST(KvpageUnderLighttpd, AnswersGetAndPost)
{
    std::string lighttpd;
    if (std::string reason = lighttpd_or_skip_reason(lighttpd); !reason.empty())
        GTEST_SKIP() << reason;
    // The server gets a directory of its own under the test's temp dir, and the simulated device
    // as kvpage's port.
    test::WebServer server(lighttpd, test::temp_dir() + "/lighttpd", COM3_DEVICE);
    ASSERT_TRUE(server.ready()) << server.problem();
    const int port = server.port();

    // With no format given, kvpage answers in plain text, one value or error code per sensor.
    auto plain = test::http_exchange(port, get_request(port, "/kvpage?what=1-3"));
    EXPECT_EQ(plain.status, 200) << plain.headers;
    EXPECT_TRUE(has_header(plain.headers, "Content-type: text/plain")) << plain.headers;
    EXPECT_EQ(plain.body, "21.5 C Er-13 25.5 C \n");

    // The same readings asked for through a urlencoded POST body instead of a query string.
    // unit=far turns 21.5 into 21.5 × 1.8 + 32 = 70.7, and 25.5 into 77.9.
    const std::string form = "format=html&what=1-3&unit=far";
    auto page =
        test::http_exchange(port, "POST /kvpage HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                      "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                      std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n" + form);
    EXPECT_EQ(page.status, 200) << page.headers;
    EXPECT_TRUE(has_header(page.headers, "Content-type: text/html")) << page.headers;
    EXPECT_NE(page.body.find("<span class=\"value\">70.7&nbsp;&#176;F</span>"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("<span class=\"failure\">no chip answers at this address</span>"), std::string::npos)
        << page.body;
    EXPECT_NE(page.body.find("<span class=\"value\">77.9&nbsp;&#176;F</span>"), std::string::npos) << page.body;
    // The form names no reload, so the filled reload assignment must carry 5000.
    EXPECT_NE(page.body.find("= 5000;"), std::string::npos) << page.body;
    // Tokens are written in apostrophes, so any apostrophe left in the page means a token went
    // unfilled. It follows that the shipped template may hold no other apostrophe.
    EXPECT_EQ(page.body.find('\''), std::string::npos) << "a token left unfilled";

    // skeleton.html sits beside kvpage, yet asking for it must give 403, so the server hands out
    // nothing but kvpage's output.
    auto refused = test::http_exchange(port, get_request(port, "/skeleton.html"));
    EXPECT_EQ(refused.status, 403) << "only kvpage is served";
}

// Started as root for a low port, lighttpd must not run kvpage as root. The
// lock file kvpage leaves for the simulated port carries its effective user.
TEST(KvpageUnderLighttpd, RunsKvpageAsAnUnprivilegedUser)
{
    std::string lighttpd;
    if (std::string reason = lighttpd_or_skip_reason(lighttpd); !reason.empty())
        GTEST_SKIP() << reason;
    test::WebServer server(lighttpd, test::temp_dir() + "/lighttpd", COM3_DEVICE);
    ASSERT_TRUE(server.ready()) << server.problem();

    auto plain = test::http_exchange(server.port(), get_request(server.port(), "/kvpage?what=1-3"));
    EXPECT_EQ(plain.status, 200) << plain.headers;
    // The lock's owner only tells who ran kvpage if kvpage actually used the simulated port, which
    // this body shows.
    EXPECT_EQ(plain.body, "21.5 C Er-13 25.5 C \n") << "kvpage could not use the simulated port";

    int locks = 0;
    for (const auto& entry : fs::directory_iterator(server.lock_dir())) {
        const std::string name = entry.path().filename().string();
        // rfind at position 0 tests only for the prefix, so other files in the lock directory are
        // neither checked nor counted.
        if (name.rfind("kelvara-sim-", 0) != 0)
            continue;
        ++locks;
        struct stat info {};
        ASSERT_EQ(::stat(entry.path().c_str(), &info), 0) << name;
        EXPECT_NE(info.st_uid, 0u) << "kvpage ran as root";
        // Only when the test itself runs as root is the owner pinned to www-data. Run as an
        // ordinary user, the check is just that the owner is not root.
        if (::geteuid() == 0) {
            const passwd* web_user = ::getpwnam("www-data");
            ASSERT_NE(web_user, nullptr) << "no www-data user";
            EXPECT_EQ(info.st_uid, web_user->pw_uid) << "kvpage did not run as www-data";
        }
    }
    // With no matching file the checks inside the loop would never run, so the count of locks is
    // checked as well.
    EXPECT_EQ(locks, 1) << "kvpage left no lock in " << server.lock_dir();
}

// As installed: kvserver owns the port and the page reads through it, so page
// loads while kvquery asks for readings never find the port held.
TEST(KvpageUnderLighttpd, ThroughKvserverWhileKvqueryRunsNeverFindsThePortHeld)
{
    std::string lighttpd;
    if (std::string reason = lighttpd_or_skip_reason(lighttpd); !reason.empty())
        GTEST_SKIP() << reason;
    test::KvserverProcess kvserver(COM3_DEVICE);
    ASSERT_TRUE(kvserver.started()) << kvserver.errors();
    // The page's own port setting names a device that does not exist: only
    // kvserver reads the chips.
    test::WebServer server(lighttpd, test::temp_dir() + "/lighttpd", "/nonexistent/ttyKelvara",
                           "127.0.0.1:" + std::to_string(kvserver.port()));
    ASSERT_TRUE(server.ready()) << server.problem();
    const int port = server.port();

    // Shared with the kvquery thread: done stops it early, and the two counters report how many
    // runs it made and how many read right.
    std::atomic<bool> done{false};
    std::atomic<int> queries{0};
    std::atomic<int> queries_right{0};
    std::thread kvquery([&] {
        test::ChildCommand command;
        command.argv = {test::bin_dir() + "/kvquery", "-port", std::to_string(kvserver.port()), "-what", "1-3"};
        command.env = test::current_environment();
        // Runs kvquery again and again alongside the page loads. The limit of 40 bounds the thread
        // if the loads take long, and each run is given 10 s.
        for (int i = 0; i < 40 && !done; ++i) {
            const test::ChildResult result = test::run_child(command, std::chrono::seconds(10));
            ++queries;
            // A run counts as right when it exits 0 and its output holds sensor 1's 21.5.
            queries_right += result.exit_status == 0 && result.out.find("21.5") != std::string::npos ? 1 : 0;
        }
    });
    constexpr int LOADS = 10;
    int port_held = 0;
    int right = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < LOADS; ++i) {
        const auto plain = test::http_exchange(port, get_request(port, "/kvpage?what=1-3"));
        EXPECT_EQ(plain.status, 200) << plain.headers;
        EXPECT_EQ(plain.body, "21.5 C Er-13 25.5 C \n") << "load " << i;
        // A body with Er-14 counts as a load that found the port held. The body check above
        // already fails such a load; this count feeds the summary line.
        port_held += plain.body.find("Er-14") != std::string::npos ? 1 : 0;
        right += plain.body == "21.5 C Er-13 25.5 C \n" ? 1 : 0;
    }
    // Timed before done is set, so the average per load covers the page loads alone, not the wait
    // for the last kvquery run.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done = true;
    // join waits for the kvquery run in progress, so the counts read below are final.
    kvquery.join();
    std::printf("[web] %d page loads through kvserver while kvquery ran %d times: %d right, %d with Er-14, "
                "%.2f s a load; kvquery right %d times\n",
                LOADS, queries.load(), right, port_held, seconds / LOADS, queries_right.load());
    EXPECT_EQ(port_held, 0);
    // Without at least one run, the equality below would hold as 0 == 0 and show nothing about
    // kvquery and the page sharing kvserver.
    EXPECT_GT(queries.load(), 0);
    EXPECT_EQ(queries_right.load(), queries.load());
    // kvserver's error output must stay empty through all the loads and queries.
    EXPECT_EQ(kvserver.errors(), "");
}

std::string chromium_or_empty()
{
    return test::find_program("chromium", {"/usr/bin/chromium", "/usr/bin/chromium-browser"});
}

// Headless Chromium at width x 900 doing action ("--dump-dom" or
// "--screenshot=FILE") on url, with a profile of its own.
test::ChildResult browse(const std::string& chromium, const std::string& profile, int width, const std::string& action,
                         const std::string& url)
{
    // Each profile name gets its own HOME and --user-data-dir under the temp dir, so runs with
    // different profiles keep separate browser state. The window's height is always 900.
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
                    "--disable-quic",
                    "--hide-scrollbars",
                    "--user-data-dir=" + home + "/data",
                    "--window-size=" + std::to_string(width) + ",900",
                    action,
                    url};
    command.env = test::current_environment();
    test::set_env_entry(command.env, "HOME", home);
    // --dump-dom writes the page's DOM to the child's standard output, which arrives in out.
    // Callers check timed_out before they trust exit_status.
    return test::run_child(command, std::chrono::seconds(90));
}

// Appended to the shipped template. Headless Chromium makes no window
// narrower than 500 px, so the page shows itself again in a frame exactly
// frame=WIDTH wide. There, after layout, one line per shown element goes into
// <pre id="measured">: "KIND|LINES|FITS|VISIBLE|TEXT", where LINES is how many
// lines of text the element's words take and FITS 1 when it lies within the
// frame's width, after a first line "width INNER SCROLL". The page around the
// frame copies that record into itself before its load ends.
const char MEASURE_SCRIPT[] = R"(<script>
(function () {
  if (window.top === window) {
    var width = /[?&]frame=(\d+)/.exec(location.search)[1];
    var frame = document.createElement("iframe");
    frame.style.cssText = "border:0;display:block;height:900px;width:" + width + "px";
    frame.addEventListener("load", function () {
      var pre = document.createElement("pre");
      pre.id = "measured";
      var inner = frame.contentDocument.getElementById("measured");
      pre.textContent = inner ? inner.textContent : "no record";
      document.body.appendChild(pre);
    });
    frame.src = location.href.replace(/([?&])frame=/, "$1shown=");
    document.body.appendChild(frame);
    return;
  }
  var lines = ["width " + window.innerWidth + " " + document.documentElement.scrollWidth];
  document.querySelectorAll(".sensors .name, .sensors .value, .sensors .failure, .sensors .code, .note time")
    .forEach(function (el) {
      var range = document.createRange();
      range.selectNodeContents(el);
      var tops = {};
      var fits = 1;
      Array.prototype.forEach.call(range.getClientRects(), function (r) {
        if (r.width > 0) tops[Math.round(r.top)] = true;
        if (r.left < -0.5 || r.right > window.innerWidth + 0.5) fits = 0;
      });
      var box = el.getBoundingClientRect();
      var visible = box.width > 0 && box.height > 0 && getComputedStyle(el).visibility === "visible" ? 1 : 0;
      var kind = el.tagName === "TIME" ? "time" : el.className;
      lines.push([kind, Object.keys(tops).length, fits, visible, el.textContent.replace(/\u00a0/g, "_")].join("|"));
    });
  var pre = document.createElement("pre");
  pre.id = "measured";
  pre.textContent = lines.join("\n");
  document.body.appendChild(pre);
})();
</script>
)";

struct Shown {
    std::string kind;
    // The number of distinct rounded tops among the text's non-empty client rects, so 1 means the
    // element's words sit on one line.
    int lines = 0;
    // True when no rect of the text reaches more than 0.5 px past either edge of the frame.
    bool fits = false;
    // True when the element's box has area and its computed visibility is "visible".
    bool visible = false;
    std::string text;  // as the DOM serialises it: & and < escaped, _ for a no-break space
};

// The measured lines of a dumped DOM; width and scroll_width from the first.
std::vector<Shown> measured(const std::string& dom, int& width, int& scroll_width)
{
    std::vector<Shown> shown;
    const std::string open = "<pre id=\"measured\">";
    // When the record is missing, width and scroll_width keep whatever the caller set and an empty
    // list is returned. The caller's width check then fails.
    const std::size_t start = dom.find(open);
    // Searched from start. When start is npos this find also gives npos, so the check below covers
    // both cases.
    const std::size_t end = dom.find("</pre>", start);
    if (start == std::string::npos || end == std::string::npos)
        return shown;
    std::istringstream lines(dom.substr(start + open.size(), end - start - open.size()));
    std::string line;
    std::getline(lines, line);
    // The first line must parse as "width INNER SCROLL"; otherwise no items are returned.
    if (std::sscanf(line.c_str(), "width %d %d", &width, &scroll_width) != 2)
        return shown;
    while (std::getline(lines, line)) {
        // Each later line is cut at '|' into kind, lines, fits and visible, and the rest of the
        // line, any '|' included, becomes text. For "name|1|1|1|Rack inlet" that is kind name, 1
        // line, fits, visible, text Rack inlet.
        std::istringstream fields(line);
        Shown item;
        std::string number;
        std::getline(fields, item.kind, '|');
        std::getline(fields, number, '|');
        // atoi yields 0 for a missing or non-numeric field, which then fails the one-line checks.
        item.lines = std::atoi(number.c_str());
        std::getline(fields, number, '|');
        item.fits = number == "1";
        std::getline(fields, number, '|');
        item.visible = number == "1";
        std::getline(fields, item.text);
        shown.push_back(item);
    }
    return shown;
}

// A station with a name and three named sensors, one named with markup and
// non-ASCII letters; kvserver's reply awaited 0.5 s.
std::string station_file()
{
    const std::string path = test::temp_dir() + "/station.toml";
    std::ofstream(path, std::ios::binary) << "[station]\n"
                                             "name = \"Server room north\"\n"
                                             "[server]\n"
                                             "client_wait = 0.5\n"
                                             "[[sensor]]\nnumber = 1\nname = \"Rack inlet\"\n"
                                             "[[sensor]]\nnumber = 2\nname = \"Cold aisle\"\n"
                                             "[[sensor]]\nnumber = 3\nname = \"Au\\u00dfenluft & <Zuluft>\"\n";
    ::chmod(path.c_str(), 0644);
    // The file is made readable by every user (0644) before its path is returned.
    return path;
}

std::string measuring_template()
{
    // The shipped template from the build directory, with MEASURE_SCRIPT put just before </body>
    // so that the sensors and footer are already in the document when the script runs.
    std::string page = test::read_whole_file(test::bin_dir() + "/skeleton.html");
    const std::size_t body_end = page.find("</body>");
    // An empty path tells the caller the template had no </body>; the test asserts against it.
    if (body_end == std::string::npos)
        return "";
    page.insert(body_end, MEASURE_SCRIPT);
    const std::string path = test::temp_dir() + "/measuring-skeleton.html";
    std::ofstream(path, std::ios::binary) << page;
    return path;
}

// The expected name texts, in sensor order. The literal is split after the last hex escape because
// e is a hex digit and would otherwise extend that escape.
const char* const NAMES[] = {"Rack inlet", "Cold aisle",
                             "Au\xC3\x9F"
                             "enluft &amp; &lt;Zuluft&gt;"};

// The shipped page at a desktop's and a phone's width, with a sensor failing
// and with no kvserver at all: the station's and the sensors' names shown,
// each failure in words, every value and the time on one line, nothing wider
// than the window.
TEST(KvpageInChromium, NamesFailuresInWordsAndNoValueSplitAtBothWidths)
{
    std::string lighttpd;
    if (std::string reason = lighttpd_or_skip_reason(lighttpd); !reason.empty())
        GTEST_SKIP() << reason;
    const std::string chromium = chromium_or_empty();
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
    const std::string page_template = measuring_template();
    ASSERT_FALSE(page_template.empty()) << "the shipped template has no </body>";
    const std::string station = station_file();

    const struct {
        const char* what;
        std::string therm_server;  // empty: kvpage reads the simulated port
        std::vector<std::string> values;
        std::vector<std::string> failures;
        int times;         // the time of the readings, only when something was read
        const char* note;  // in the footer
    } cases[] = {
        {"a failing sensor",
         "",
         {std::string("21.5_") + DEGREE_UTF8 + "C", std::string("-5.5_") + DEGREE_UTF8 + "C"},
         {"no chip answers at this address"},
         1,
         "</time> (UTC"},
        {"no kvserver",
         "127.0.0.1:" + std::to_string(test::free_udp_port()),
         {},
         {"kvserver did not answer", "kvserver did not answer", "kvserver did not answer"},
         0,
         "<p class=\"note\">No sensor could be read."},
    };
    for (const auto& c : cases) {
        // &c - cases is the case's index, 0 or 1, so each case's server gets a directory of its
        // own. The device sim:21.5,-,-5.5 gives sensor 3 a negative value.
        test::WebServer server(lighttpd, test::temp_dir() + "/lighttpd-" + std::to_string(&c - cases),
                               "sim:21.5,-,-5.5", c.therm_server, station, page_template);
        ASSERT_TRUE(server.ready()) << server.problem();
        // A desktop width and a phone width. The browser window stays 1024 wide, and the frame=
        // parameter sets the width the page is laid out at.
        for (int width : {1000, 390}) {
            const std::string where = std::string(c.what) + " at " + std::to_string(width) + " px";
            // A long reload, so the page stays put while the browser looks at it.
            const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) +
                                    "/kvpage?format=html&what=1-3&reload=600000&frame=" + std::to_string(width);
            const auto dom = browse(chromium, "profile-" + std::to_string(width), 1024, "--dump-dom", url);
            ASSERT_FALSE(dom.timed_out) << where << ": chromium did not finish";
            EXPECT_EQ(dom.exit_status, 0) << where << ": " << dom.err;
            EXPECT_NE(dom.out.find(">Server room north</h1>"), std::string::npos) << where << "\n" << dom.out;
            // reload=600000 ms appears as 600 in the page's interval element.
            EXPECT_NE(dom.out.find("id=\"interval\">600<"), std::string::npos) << where;

            int inner = 0;
            int scroll = 0;
            const std::vector<Shown> shown = measured(dom.out, inner, scroll);
            // inner must equal the requested width, which shows the frame gave the page exactly
            // that width.
            EXPECT_EQ(inner, width) << where;
            // A scroll width above the window's width means something sticks out sideways.
            EXPECT_LE(scroll, width) << where << ": the page is wider than the window";
            std::vector<std::string> names;
            std::vector<std::string> values;
            std::vector<std::string> failures;
            int times = 0;
            for (const Shown& item : shown) {
                EXPECT_TRUE(item.visible) << where << ": " << item.kind << " " << item.text;
                EXPECT_TRUE(item.fits) << where << ": " << item.kind << " " << item.text;
                if (item.kind == "name")
                    names.push_back(item.text);
                // Values, times and error codes must stay on one line. Names and failure texts may
                // wrap at the phone width.
                if (item.kind == "value" || item.kind == "time" || item.kind == "code") {
                    EXPECT_EQ(item.lines, 1) << where << ": " << item.kind << " " << item.text << " split";
                }
                if (item.kind == "value")
                    values.push_back(item.text);
                if (item.kind == "failure")
                    failures.push_back(item.text);
                times += item.kind == "time" ? 1 : 0;
            }
            // Both cases expect all three names, even with no kvserver, because the names come
            // from the station file.
            EXPECT_EQ(names, std::vector<std::string>(std::begin(NAMES), std::end(NAMES))) << where;
            EXPECT_EQ(values, c.values) << where;
            EXPECT_EQ(failures, c.failures) << where;
            EXPECT_EQ(times, c.times) << where;
            EXPECT_NE(dom.out.find(c.note), std::string::npos) << where << "\n" << dom.out;
        }
    }
}

// The shipped page as a person sees it, kept in the build tree to look at.
TEST(KvpageInChromium, TakesAScreenshotOfTheShippedPage)
{
    std::string lighttpd;
    if (std::string reason = lighttpd_or_skip_reason(lighttpd); !reason.empty())
        GTEST_SKIP() << reason;
    const std::string chromium = chromium_or_empty();
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
    test::WebServer server(lighttpd, test::temp_dir() + "/lighttpd", COM3_DEVICE);
    ASSERT_TRUE(server.ready()) << server.problem();
    const std::string url =
        "http://127.0.0.1:" + std::to_string(server.port()) + "/kvpage?format=html&what=1-3&reload=600000";

    // The screenshot goes to the parent of the binary directory and stays there after the test.
    // Removing an old one first keeps a stale file from passing the signature check.
    const std::string shot = (fs::path(test::bin_dir()).parent_path() / "kvpage-screenshot.png").string();
    std::error_code ignored;
    fs::remove(shot, ignored);
    auto picture = browse(chromium, "shot", 1024, "--screenshot=" + shot, url);
    ASSERT_FALSE(picture.timed_out) << "chromium did not finish";
    EXPECT_EQ(picture.exit_status, 0) << picture.err;
    std::ifstream png(shot, std::ios::binary);
    char signature[8] = {};
    png.read(signature, sizeof signature);
    // The eight-byte PNG signature shows Chromium wrote an image file; it does not check what the
    // image shows.
    EXPECT_EQ(std::string(signature, sizeof signature), "\x89PNG\r\n\x1A\n") << shot;
}

}  // namespace
}  // namespace kelvara
