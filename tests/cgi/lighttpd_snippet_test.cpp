// The shipped lighttpd snippet inside Debian's own configuration, as a user
// enables it: every path under its prefix runs kvpage, which finds kvserver
// where the settings file's [server] says (the snippet names no kvserver of
// its own), and no path returns the program or any other file.

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/cgi/debian_lighttpd.h"
#include "tests/cgi/web_server.h"
#include "tests/support/kvserver_process.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

const char COM3_DEVICE[] = "sim:21.5,-,25.5";
const char PAGE[] = "21.5 C Er-13 25.5 C \n";

TEST(LighttpdSnippet, UnderDebiansConfigurationServesKvpageAloneForEveryPathUnderItsPrefix)
{
    const std::string lighttpd = test::find_program("lighttpd", {"/usr/sbin/lighttpd", "/usr/bin/lighttpd"});
    if (lighttpd.empty())
        GTEST_SKIP() << "lighttpd is not installed (scripts/install-deps.sh installs it)";
    test::KvserverProcess kvserver(COM3_DEVICE);
    ASSERT_TRUE(kvserver.started()) << kvserver.errors();
    // kvserver on a port of its own, which only [server] of the page's
    // settings file tells kvpage.
    const std::string page_config = test::temp_dir() + "/debian-lighttpd-kelvara.toml";
    {
        std::ofstream(page_config) << "[server]\nport = " << kvserver.port() << "\n";
    }
    test::DebianLighttpd web(lighttpd, test::temp_dir() + "/debian-lighttpd", page_config);
    ASSERT_TRUE(web.ready()) << web.problem();
    const std::string program = test::read_whole_file(web.cgi_dir() + "/kvpage");
    const std::string skeleton = test::read_whole_file(web.cgi_dir() + "/skeleton.html");
    ASSERT_GT(program.size(), 1000u);
    ASSERT_FALSE(skeleton.empty());

    struct Case {
        const char* target;  // sent as it is: no client normalises it
        int status;          // 200: kvpage's page
    } cases[] = {
        {"/kelvara/kvpage?what=1-3", 200},
        {"/kelvara/kvpage/?what=1-3", 200},
        {"/kelvara/kvpage/x?what=1-3", 200},
        {"/kelvara/kvpage/x/y?what=1-3", 200},
        {"/kelvara/kvpage//x?what=1-3", 200},
        {"/kelvara/kvpage/skeleton.html?what=1-3", 200},
        {"/kelvara/kvpage/../kvpage?what=1-3", 200},
        {"/kelvara/kvpage/./x?what=1-3", 200},
        {"/kelvara/kvpage%2fx?what=1-3", 200},
        {"/kelvara/kvpage%2Fx?what=1-3", 200},
        {"/kelvara%2fkvpage/x?what=1-3", 200},
        {"/kelvara/kvpage%2f..%2fkvpage?what=1-3", 200},
        {"/kelvara/kvpage/%2e%2e/kvpage/x?what=1-3", 200},
        {"/kelvara/kvpage/../skeleton.html", 404},
        {"/kelvara/kvpage%2f..%2fskeleton.html", 404},
        {"/kelvara/kvpage/..%2fskeleton.html", 404},
        {"/kelvara/kvpage/%2e%2e/skeleton.html", 404},
        {"/kelvara/skeleton.html", 404},
        {"/kelvara/kvpage.html", 404},
        {"/kelvara/kvpagex", 404},
        {"/kelvara/kvpage%00", 400},
        {"/kelvara/", 404},
    };
    for (const Case& c : cases) {
        const test::HttpResponse response = test::http_exchange(
            web.port(), std::string("GET ") + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        const bool sent_program = response.body.find(program.substr(0, 64)) != std::string::npos;
        const bool sent_template = response.body.find(skeleton.substr(0, 64)) != std::string::npos;
        EXPECT_FALSE(sent_program) << c.target << " sent the program: " << response.body.size() << " bytes";
        EXPECT_FALSE(sent_template) << c.target << " sent the template";
        EXPECT_EQ(response.status, c.status) << c.target << '\n' << response.headers;
        if (c.status == 200 && !sent_program) {
            EXPECT_EQ(response.body, PAGE) << c.target;
        }
    }
    EXPECT_EQ(kvserver.errors(), "");
}

}  // namespace
}  // namespace kelvara
