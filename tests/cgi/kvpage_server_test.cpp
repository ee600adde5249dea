// kvpage reading through kvserver (THERM_SERVER): the page is byte for byte
// the one a direct read of the same chips gives, and without an answer, or
// with a value that is not host:port, every sensor shows -30.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cgi/server_reading.h"
#include "tests/support/kvserver_process.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/udp_socket.h"
#include "tests/support/child_process.h"
#include "tests/support/datagram_bytes.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::string>>;

// Sensor 1 reads, 2 has no chip, 3 NAKs, 4 reads below zero.
const char* const BUS = "sim:21.5,-,nak,-0.5";

test::ChildResult run_page(const Env& settings, const std::string& cwd)
{
    test::ChildCommand command;
    command.argv = {test::bin_dir() + "/kvpage"};
    // What a web server hands over; every port simulated.
    command.env = {"TMPDIR=" + test::temp_dir(),
                   "KELVARA_COM1=sim:", "KELVARA_COM2=sim:", "KELVARA_COM3=" + std::string(BUS), "KELVARA_COM4=sim:"};
    for (const auto& [name, value] : settings)
        test::set_env_entry(command.env, name, value);
    command.cwd = cwd;
    return test::run_child(command, 20s);
}

std::string folder_without_template()
{
    std::string dir = test::temp_dir() + "/no-template";
    std::filesystem::create_directories(dir);
    return dir;
}

struct ParseCase {
    const char* text;
    bool good;
    std::uint32_t address;  // host order, when good
    int port;
};

// Names of the cases, which ctest lists: unprintable bytes as \xNN.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << '"';
    for (const char* p = c.text; *p != 0; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte >= 0x20 && byte < 0x7F) {
            *os << *p;
        }
        else {
            static const char HEX[] = "0123456789abcdef";
            *os << "\\x" << HEX[byte >> 4] << HEX[byte & 0xF];
        }
    }
    *os << '"';
}

class ParseThermServer : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseThermServer, TakesHostColonPortOnly)
{
    const ParseCase& c = GetParam();
    SocketAddress server;
    EXPECT_EQ(parse_therm_server(c.text, server, 5s), c.good);
    if (c.good) {
        EXPECT_EQ(server.any.sa_family, AF_INET);
        EXPECT_EQ(ntohl(server.v4.sin_addr.s_addr), c.address);
        EXPECT_EQ(ntohs(server.v4.sin_port), c.port);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseThermServer,
    ::testing::Values(
        ParseCase{"127.0.0.1:7323", true, 0x7F000001, 7323}, ParseCase{"localhost:1", true, 0x7F000001, 1},
        ParseCase{"10.1.2.3:65535", true, 0x0A010203, 65535}, ParseCase{"127.0.0.1:07323", true, 0x7F000001, 7323},
        ParseCase{"", false, 0, 0}, ParseCase{"127.0.0.1", false, 0, 0}, ParseCase{":7323", false, 0, 0},
        ParseCase{"127.0.0.1:", false, 0, 0}, ParseCase{"127.0.0.1:0", false, 0, 0},
        ParseCase{"127.0.0.1:65536", false, 0, 0}, ParseCase{"127.0.0.1:+7323", false, 0, 0},
        ParseCase{"127.0.0.1:-1", false, 0, 0}, ParseCase{"127.0.0.1:73x", false, 0, 0},
        ParseCase{"127.0.0.1:7323 ", false, 0, 0}, ParseCase{"127.0.0.1:100000000000000000007323", false, 0, 0},
        // At most five digits, leading zeros included.
        ParseCase{"127.0.0.1:007323", false, 0, 0}, ParseCase{"127.0.0.1:000001", false, 0, 0},
        // A dotted quad or a name, and one a request may go to.
        ParseCase{"127.1:7323", false, 0, 0}, ParseCase{"0x7f000001:7323", false, 0, 0},
        ParseCase{"2130706433:7323", false, 0, 0}, ParseCase{"017700000001:7323", false, 0, 0},
        ParseCase{"0.0.0.0:7323", false, 0, 0}, ParseCase{"255.255.255.255:7323", false, 0, 0},
        ParseCase{"224.0.0.1:7323", false, 0, 0}, ParseCase{"no-such-host.invalid:7323", false, 0, 0},
        // Nothing around host and port: inet_addr would take
        // what comes before a space or a line feed.
        ParseCase{"127.0.0.1 junk:7323", false, 0, 0}, ParseCase{"127.0.0.1\n:7323", false, 0, 0},
        ParseCase{"127.0.0.1\t:7323", false, 0, 0}, ParseCase{" 127.0.0.1:7323", false, 0, 0},
        ParseCase{"127.0.0.1:7323\n", false, 0, 0}, ParseCase{"127.0.0.1:7323:7323", false, 0, 0},
        ParseCase{"local\x01host:7323", false, 0, 0}, ParseCase{"localhost\x7f:7323", false, 0, 0},
        ParseCase{"127.0.0.1\xc2\xa0:7323", false, 0, 0}));

// An IPv6 kvserver in brackets, its port always named as for IPv4.
TEST(ParseThermServer, TakesAnIPv6AddressInBrackets)
{
    const struct {
        const char* text;
        bool good;
    } cases[] = {
        {"[::1]:7323", true},     {"[2001:db8::7]:9000", true}, {"[::1]", false},       {"::1:7323", false},
        {"::1", false},           {"[::1]:0", false},           {"[::]:7323", false},   {"[ff02::1]:7323", false},
        {"[::1]7323", false},     {"[::1:7323", false},         {"::1]:7323", false},   {"[]:7323", false},
        {"[::1%lo]:7323", false}, {"[::1]:7323 ", false},       {"[::1]:+7323", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SocketAddress server;
        ASSERT_EQ(parse_therm_server(c.text, server, 5s), c.good);
        if (c.good) {
            EXPECT_EQ(server.any.sa_family, AF_INET6);
            const std::string text(c.text);
            EXPECT_EQ(ip_of(server), *parse_ip_address(text.substr(1, text.find(']') - 1).c_str()));
            EXPECT_EQ(port_of(server), std::stoi(text.substr(text.find("]:") + 2)));
        }
    }
}

// A page with the time of its readings taken out: two reads of the same
// chips a second apart differ only there.
std::string without_read_time(const std::string& page)
{
    const std::size_t start = page.find("<time datetime=\"");
    const std::size_t end = page.find("</time>", start);
    if (start == std::string::npos || end == std::string::npos)
        return page;
    return page.substr(0, start) + "<time>" + page.substr(end);
}

// Every byte but the time the readings were taken.
TEST(KvpageThroughServer, PageIsByteForByteTheDirectRead)
{
    test::KvserverProcess server(BUS);
    ASSERT_TRUE(server.started()) << server.errors();
    const std::string through = "127.0.0.1:" + std::to_string(server.port());
    struct Case {
        const char* query;
        std::string cwd;
    } cases[] = {
        {"what=1-4", test::bin_dir()},
        {"what=2-4&unit=far", test::bin_dir()},
        {"what=1-4&format=html&reload=900", test::bin_dir()},        // the shipped template
        {"what=4&format=html&unit=far", folder_without_template()},  // the built-in page
        {"what=1-2&port=1", test::bin_dir()},                        // the port plays no part through kvserver
    };
    for (const Case& c : cases) {
        const test::ChildResult direct = run_page({{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", c.query}}, c.cwd);
        const test::ChildResult served = run_page(
            {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", c.query}, {"THERM_SERVER", through}, {"THERM_PORT", "2"}},
            c.cwd);
        EXPECT_EQ(served.exit_status, 0) << c.query;
        EXPECT_EQ(served.err, "") << c.query;
        if (std::string(c.query).find("port=1") == std::string::npos)
            EXPECT_EQ(without_read_time(served.out), without_read_time(direct.out)) << c.query;
        else
            EXPECT_EQ(served.out, "Content-type: text/plain\n\n21.5 C Er-13 \n") << c.query;
    }
    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.errors(), "");
}

TEST(KvpageThroughServer, NoServerOrAMalformedSettingGivesMinusThirtyForEverySensor)
{
    const std::string nobody = "127.0.0.1:" + std::to_string(test::free_udp_port());
    struct Case {
        const char* therm_server;
        const char* wait_ms;
        std::string out;
        std::string err;
    } cases[] = {
        {nobody.c_str(), "200", "Content-type: text/plain\n\nEr-30 Er-30 Er-30 \n", ""},
        {"127.0.0.1", "200", "Content-type: text/plain\n\nEr-30 Er-30 Er-30 \n",
         "kvpage: THERM_SERVER \"127.0.0.1\" is not host:port with a known host and a port 1 to 65535\n"},
        {"127.0.0.1:0\x1b[2J", "200", "Content-type: text/plain\n\nEr-30 Er-30 Er-30 \n",
         "kvpage: THERM_SERVER \"127.0.0.1:0?[2J\" is not host:port with a known host and a port 1 to 65535\n"},
        // DEL and bytes above ASCII are no more printable than ESC.
        {"kv\x7fserver\xc3\xa9:7323", "200", "Content-type: text/plain\n\nEr-30 Er-30 Er-30 \n",
         "kvpage: THERM_SERVER \"kv?server??:7323\" is not host:port with a known host and a port 1 to 65535\n"},
        // No kvserver answers one client at these, and inet_addr's looser
        // forms are no dotted quad.
        {"0.0.0.0:7323", "200", "Content-type: text/plain\n\nEr-30 Er-30 Er-30 \n",
         "kvpage: THERM_SERVER \"0.0.0.0:7323\" is not host:port with a known host and a port 1 to 65535\n"},
        {"255.255.255.255:7323", "200", "Content-type: text/plain\n\nEr-30 Er-30 Er-30 \n",
         "kvpage: THERM_SERVER \"255.255.255.255:7323\" is not host:port with a known host and a port 1 to "
         "65535\n"},
        {"127.1:7323", "200", "Content-type: text/plain\n\nEr-30 Er-30 Er-30 \n",
         "kvpage: THERM_SERVER \"127.1:7323\" is not host:port with a known host and a port 1 to 65535\n"},
    };
    for (const Case& c : cases) {
        const test::ChildResult page = run_page({{"REQUEST_METHOD", "GET"},
                                                 {"QUERY_STRING", "what=2-4"},
                                                 {"THERM_SERVER", c.therm_server},
                                                 {"KELVARA_PAGE_WAIT_MS", c.wait_ms}},
                                                test::bin_dir());
        EXPECT_EQ(page.exit_status, 0) << c.therm_server;
        EXPECT_EQ(page.out, c.out) << c.therm_server;
        EXPECT_EQ(page.err, c.err) << c.therm_server;
        EXPECT_LT(page.took, 2s) << c.therm_server;
    }
}

// Once with the real wait: about five seconds, then the page.
TEST(KvpageThroughServer, NoServerAnswersAfterAboutFiveSeconds)
{
    const std::string nobody = "127.0.0.1:" + std::to_string(test::free_udp_port());
    const test::ChildResult page =
        run_page({{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "format=html&what=1-2"}, {"THERM_SERVER", nobody}},
                 folder_without_template());
    EXPECT_EQ(page.exit_status, 0);
    EXPECT_NE(page.out.find("Er-30 Er-30 "), std::string::npos) << page.out;
    EXPECT_EQ(page.err, "");
    EXPECT_GE(page.took, 4900ms);
    EXPECT_LT(page.took, 6500ms);
}

// A kvserver on an adapter of 3 ms a line call sweeps for over 5 s: kvpage
// is answered with client_wait raised in the station's settings, and with
// settings that leave it out gives up after 5 s.
TEST(KvpageThroughServer, ConfiguredWaitIsAnsweredOnASlowLineWhereTheDefaultTimesOut)
{
    test::KvserverProcess server("sim:21.5/call=3");
    ASSERT_TRUE(server.started()) << server.errors();
    const std::string through = "127.0.0.1:" + std::to_string(server.port());
    struct Case {
        const char* settings;
        std::string out;
    } cases[] = {
        {"[server]\nclient_wait = 30\n", "Content-type: text/plain\n\n21.5 C \n"},
        {"[server]\n", "Content-type: text/plain\n\nEr-30 \n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string file = test::temp_dir() + "/slow-line-" + std::to_string(++n) + ".toml";
        {
            std::ofstream(file) << c.settings;
        }
        const test::ChildResult page = run_page({{"REQUEST_METHOD", "GET"},
                                                 {"QUERY_STRING", "what=1"},
                                                 {"THERM_SERVER", through},
                                                 {"KELVARA_CONFIG", file}},
                                                test::bin_dir());
        EXPECT_EQ(page.exit_status, 0) << c.settings;
        EXPECT_EQ(page.out, c.out) << c.settings;
        EXPECT_EQ(page.err, "") << c.settings;
    }
    EXPECT_TRUE(server.running());
}

// With a settings file and no THERM_SERVER, kvpage asks the kvserver the
// file's [server] places; THERM_SERVER, set, wins, and set empty has kvpage
// read the port itself.
TEST(KvpageThroughServer, TheSettingsFileSaysWhereKvserverIs)
{
    test::KvserverProcess server(BUS);
    ASSERT_TRUE(server.started()) << server.errors();
    const std::string port = std::to_string(server.port());
    const std::string nobody = std::to_string(test::free_udp_port());
    const std::string served = "Content-type: text/plain\n\nEr-13 Er-12 \n";
    const std::string no_answer = "Content-type: text/plain\n\nEr-30 Er-30 \n";
    // kvpage's own COM3 has other chips than kvserver's: a direct read shows.
    const std::string direct = "Content-type: text/plain\n\n30.0 C Er-13 \n";
    struct Case {
        std::string settings;
        std::optional<std::string> therm_server;
        std::string out;
        std::string err;
    } cases[] = {
        {"[server]\nport = " + port + "\n", std::nullopt, served, ""},
        {"[server]\nport = " + port + "\nbind = \"0.0.0.0\"\n", std::nullopt, served, ""},
        {"[server]\nport = " + port + "\nbind = \"127.0.0.1\"\n", std::nullopt, served, ""},
        {"[server]\nport = " + nobody + "\n", std::nullopt, no_answer, ""},
        {"[server]\nport = " + nobody + "\n", "127.0.0.1:" + port, served, ""},
        {"[server]\nport = " + port + "\n", "127.0.0.1:" + nobody, no_answer, ""},
        {"[server]\nport = " + nobody + "\n", "", direct, ""},
        {"[server]\nport = " + port + "\nbind = \"255.255.255.255\"\n", std::nullopt, no_answer,
         "kvpage: FILE: [server] gives kvserver's address as 255.255.255.255:" + port + ", which is no host to ask\n"},
    };
    int n = 0;
    for (Case& c : cases) {
        const std::string file = test::temp_dir() + "/where-" + std::to_string(++n) + ".toml";
        {
            std::ofstream(file) << c.settings;
        }
        SCOPED_TRACE(c.settings + (c.therm_server ? "THERM_SERVER=" + *c.therm_server : "no THERM_SERVER"));
        Env env = {{"REQUEST_METHOD", "GET"},
                   {"QUERY_STRING", "what=2-3"},
                   {"KELVARA_CONFIG", file},
                   {"KELVARA_COM3", "sim:-,30"},
                   // Time for a sweep on a loaded machine; nobody's silence costs that much.
                   {"KELVARA_PAGE_WAIT_MS", c.out == no_answer ? "300" : "20000"}};
        if (c.therm_server)
            env.emplace_back("THERM_SERVER", *c.therm_server);
        const test::ChildResult page = run_page(env, test::bin_dir());
        EXPECT_EQ(page.exit_status, 0);
        EXPECT_EQ(page.out, c.out);
        const std::size_t at = c.err.find("FILE");
        if (at != std::string::npos)
            c.err.replace(at, 4, file);
        EXPECT_EQ(page.err, c.err);
    }
    EXPECT_TRUE(server.running());
}

}  // namespace
}  // namespace kelvara
