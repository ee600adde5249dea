// kvpage behind a real web server, reading the port itself or through
// kvserver, and its page in a real browser.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/child_process.h"
#include "tests/cgi/web_server.h"
#include "tests/support/kvserver_process.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

namespace fs = std::filesystem;

const char COM3_DEVICE[] = "sim:21.5,-,25.5";
const char DEGREE_UTF8[] = "\xC2\xB0";

std::string lighttpd_or_skip_reason(std::string& path)
{
    path = test::find_program("lighttpd", {"/usr/sbin/lighttpd", "/usr/bin/lighttpd"});
    return path.empty() ? "lighttpd is not installed (scripts/install-deps.sh installs it)" : "";
}

std::string get_request(int port, const std::string& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nConnection: close\r\n\r\n";
}

bool has_header(const std::string& headers, const std::string& line)
{
    return headers.find("\r\n" + line + "\r\n") != std::string::npos;
}

TEST(KvpageUnderLighttpd, AnswersGetAndPost)
{
    std::string lighttpd;
    if (std::string reason = lighttpd_or_skip_reason(lighttpd); !reason.empty())
        GTEST_SKIP() << reason;
    test::WebServer server(lighttpd, test::temp_dir() + "/lighttpd", COM3_DEVICE);
    ASSERT_TRUE(server.ready()) << server.problem();
    const int port = server.port();

    auto plain = test::http_exchange(port, get_request(port, "/kvpage?what=1-3"));
    EXPECT_EQ(plain.status, 200) << plain.headers;
    EXPECT_TRUE(has_header(plain.headers, "Content-type: text/plain")) << plain.headers;
    EXPECT_EQ(plain.body, "21.5 C Er-13 25.5 C \n");

    const std::string form = "format=html&what=1-3&unit=far";
    auto page = test::http_exchange(
        port, "POST /kvpage HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                  "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                  std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n" + form);
    EXPECT_EQ(page.status, 200) << page.headers;
    EXPECT_TRUE(has_header(page.headers, "Content-type: text/html")) << page.headers;
    EXPECT_NE(page.body.find("70.7\xB0" "F Er-13 77.9\xB0" "F "), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("= 5000;"), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find("'RESULTS'"), std::string::npos);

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
    EXPECT_EQ(plain.body, "21.5 C Er-13 25.5 C \n") << "kvpage could not use the simulated port";

    int locks = 0;
    for (const auto& entry : fs::directory_iterator(server.lock_dir())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("kelvara-sim-", 0) != 0)
            continue;
        ++locks;
        struct stat info{};
        ASSERT_EQ(::stat(entry.path().c_str(), &info), 0) << name;
        EXPECT_NE(info.st_uid, 0u) << "kvpage ran as root";
        if (::geteuid() == 0) {
            const passwd* web_user = ::getpwnam("www-data");
            ASSERT_NE(web_user, nullptr) << "no www-data user";
            EXPECT_EQ(info.st_uid, web_user->pw_uid) << "kvpage did not run as www-data";
        }
    }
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

    std::atomic<bool> done{false};
    std::atomic<int> queries{0};
    std::atomic<int> queries_right{0};
    std::thread kvquery([&] {
        test::ChildCommand command;
        command.argv = {test::bin_dir() + "/kvquery", "-port", std::to_string(kvserver.port()), "-what", "1-3"};
        command.env = test::current_environment();
        for (int i = 0; i < 40 && !done; ++i) {
            const test::ChildResult result = test::run_child(command, std::chrono::seconds(10));
            ++queries;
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
        port_held += plain.body.find("Er-14") != std::string::npos ? 1 : 0;
        right += plain.body == "21.5 C Er-13 25.5 C \n" ? 1 : 0;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done = true;
    kvquery.join();
    std::printf("[web] %d page loads through kvserver while kvquery ran %d times: %d right, %d with Er-14, "
                "%.2f s a load; kvquery right %d times\n",
                LOADS, queries.load(), right, port_held, seconds / LOADS, queries_right.load());
    EXPECT_EQ(port_held, 0);
    EXPECT_GT(queries.load(), 0);
    EXPECT_EQ(queries_right.load(), queries.load());
    EXPECT_EQ(kvserver.errors(), "");
}

TEST(KvpageInChromium, ShowsTheReadingsWithDegreeSigns)
{
    std::string lighttpd;
    if (std::string reason = lighttpd_or_skip_reason(lighttpd); !reason.empty())
        GTEST_SKIP() << reason;
    const std::string chromium =
        test::find_program("chromium", {"/usr/bin/chromium", "/usr/bin/chromium-browser"});
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";

    test::WebServer server(lighttpd, test::temp_dir() + "/lighttpd", COM3_DEVICE);
    ASSERT_TRUE(server.ready()) << server.problem();
    // A long reload, so the page stays put while the browser looks at it.
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) +
                            "/kvpage?format=html&what=1-3&reload=600000";

    auto browse = [&](const std::string& profile, const std::string& action) {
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
                     "--user-data-dir=" + home + "/data",
                     "--window-size=1024,768",
                     action,
                     url};
        command.env = test::current_environment();
        test::set_env_entry(command.env, "HOME", home);
        return test::run_child(command, std::chrono::seconds(90));
    };

    auto dom = browse("dump", "--dump-dom");
    ASSERT_FALSE(dom.timed_out) << "chromium did not finish";
    EXPECT_EQ(dom.exit_status, 0) << dom.err;
    const std::string readings =
        std::string("21.5") + DEGREE_UTF8 + "C Er-13 25.5" + DEGREE_UTF8 + "C ";
    EXPECT_NE(dom.out.find(readings), std::string::npos) << dom.out;
    EXPECT_NE(dom.out.find("id=\"interval\">600<"), std::string::npos) << dom.out;

    // Kept in the build tree for a person to look at.
    const std::string shot = (fs::path(test::bin_dir()).parent_path() / "kvpage-screenshot.png").string();
    std::error_code ignored;
    fs::remove(shot, ignored);
    auto picture = browse("shot", "--screenshot=" + shot);
    ASSERT_FALSE(picture.timed_out) << "chromium did not finish";
    EXPECT_EQ(picture.exit_status, 0) << picture.err;
    std::ifstream png(shot, std::ios::binary);
    char signature[8] = {};
    png.read(signature, sizeof signature);
    EXPECT_EQ(std::string(signature, sizeof signature), "\x89PNG\r\n\x1A\n") << shot;
}

}  // namespace
}  // namespace kelvara
