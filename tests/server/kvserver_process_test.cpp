// kvserver as a process on a simulated bus: its output, its exit statuses and
// the datagrams it answers over loopback.

#include <chrono>
#include <cerrno>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/datagram_bytes.h"
#include "tests/support/kvserver_process.h"
#include "tests/support/program_process.h"
#include "tests/support/test_env.h"
#include "tests/support/udp_socket.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::reply_bytes;
using test::request_bytes;

// Printed first on standard output by every run that gets past its arguments; bad-argument and
// bad-bind runs print nothing.
const std::string BANNER = "Kelvara thermometer server 1.0\n";
// Sensor 1 at 21.5, no chip at 2, sensor 3 at 25.5.
const char* const BUS = "sim:21.5,-,25.5";

std::string kvserver_path()
{
    return test::bin_dir() + "/kvserver";
}

// A sweep takes about half a second.
constexpr std::chrono::milliseconds ANSWER_LIMIT = 5s;

TEST(KvserverProcess, AnswersTheCanonicalRequestOnTheSimulatedBus)
{
    // ScopedEnv holds the variable for this test's scope only; the server started under it takes
    // its COM3 bus from it, here the simulated chips.
    test::ScopedEnv bus("KELVARA_COM3", BUS);
    test::KvserverProcess server;
    ASSERT_TRUE(server.started()) << server.errors();
    // Startup output is the banner, the bound port, the COM port and a blank line.
    EXPECT_EQ(server.output(), BANNER + "Socket Port: " + std::to_string(server.port()) + "\nCom Port: COM3\n\n");

    test::UdpSocket client;
    ASSERT_TRUE(client.send(server.port(), {0x54, 0x68, 0x00, 0x00, 0x01, 0x01, 0x03}));
    const std::optional<Bytes> answer = client.receive(ANSWER_LIMIT);
    ASSERT_TRUE(answer);
    // The reply is 154 bytes; everything after the head copied in below must be zero.
    Bytes expected(154, 0);
    const Bytes head = {0x00, 0x00, 0x15, 0x80, 0x00, 0x00, 0x19, 0x80, 0, 0, 0, 0, 0,   0,
                        0,    0,    0,    0,    0x00, 0xF3, 0x00, 0,    0, 0, 0, 0, 'O', 'k'};
    std::copy(head.begin(), head.end(), expected.begin());
    EXPECT_EQ(*answer, expected);
    EXPECT_EQ(server.errors(), "");
}

struct ExchangeCase {
    const char* name;
    Bytes request;
    Bytes reply;
};

// One server answers every request of the table in turn.
TEST(KvserverProcess, AnswersEachRequestOfTheTable)
{
    // request_bytes takes the command, first and last sensor; words and statuses sit at the sensor
    // number less one, zero outside the range, and 5504 and 6528 are 21.5 and 25.5 times 256;
    // sensor 2 and every sensor from 4 on have no chip and read -13.
    const ExchangeCase cases[] = {
        {"readings_two_to_three", request_bytes(1, 2, 3),
         reply_bytes(0, {0, 0, 6528, 0, 0, 0, 0, 0}, {0, -13, 0}, "Ok")},
        {"readings_beyond_the_chips", request_bytes(1, 4, 8),
         reply_bytes(0, {}, {0, 0, 0, -13, -13, -13, -13, -13}, "Ok")},
        {"mean_with_absent_sensor", request_bytes(2, 1, 3),
         reply_bytes(0, {5504, 0, 6528, 0, 0, 0, 0, 0}, {-2, -13, 0}, "Ok")},
        {"mean_one_to_one", request_bytes(2, 1, 1), reply_bytes(0, {5504}, {0}, "Ok")},
        {"mean_three_to_three", request_bytes(2, 3, 3), reply_bytes(0, {6528, 0, 6528}, {0}, "Ok")},
        {"bad_magic", {0x54, 0x48, 0x00, 0x00, 0x01, 0x01, 0x03}, reply_bytes(-1, {}, {}, "Error: bad request\n")},
        {"bad_range", request_bytes(1, 0, 9), reply_bytes(-2, {}, {}, "Error: bad parameters\n")},
        {"bad_command", request_bytes(3, 1, 3), reply_bytes(-2, {}, {}, "Error: bad parameters\n")},
    };
    // The whole table goes to one server, so each exchange also shows the one before left it
    // serving.
    test::ScopedEnv bus("KELVARA_COM3", BUS);
    test::KvserverProcess server;
    ASSERT_TRUE(server.started()) << server.errors();
    test::UdpSocket client;
    for (const ExchangeCase& c : cases) {
        ASSERT_TRUE(client.send(server.port(), c.request));
        const std::optional<Bytes> answer = client.receive(ANSWER_LIMIT);
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(*answer, c.reply) << c.name;
    }
}

// Chips that take 750 ms to convert: the server reads them only once done.
TEST(KvserverProcess, WaitsForConversionsWhenTheEnvironmentSaysSo)
{
    test::ScopedEnv bus("KELVARA_COM3", "sim:21.5@750,22@750");
    // With this set the server waits out the 750 ms conversions before reading, and gets 21.5 and
    // 22 (5632 is 22 times 256), well inside ANSWER_LIMIT.
    test::ScopedEnv await("KELVARA_AWAIT_CONVERSION", "1");
    test::KvserverProcess server;
    ASSERT_TRUE(server.started()) << server.errors();
    test::UdpSocket client;
    ASSERT_TRUE(client.send(server.port(), request_bytes(1, 1, 2)));
    const std::optional<Bytes> answer = client.receive(ANSWER_LIMIT);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, reply_bytes(0, {5504, 5632}, {0, 0}, "Ok"));
    EXPECT_EQ(server.errors(), "");
}

TEST(KvserverProcess, ReadsTheComPortItIsGiven)
{
    test::ScopedEnv com2("KELVARA_COM2", "sim:-0.5");
    // COM3 is set too, so a reading of -0.5, which is -128 in 1/256 degree, shows the server read
    // COM2 and not its default.
    test::ScopedEnv com3("KELVARA_COM3", BUS);
    test::KvserverProcess server("", {"-com", "2"});
    ASSERT_TRUE(server.started()) << server.errors();
    EXPECT_NE(server.output().find("Com Port: COM2\n\n"), std::string::npos);
    test::UdpSocket client;
    ASSERT_TRUE(client.send(server.port(), request_bytes(1, 1, 1)));
    const std::optional<Bytes> answer = client.receive(ANSWER_LIMIT);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, reply_bytes(0, {-128}, {0}, "Ok"));
}

TEST(KvserverProcess, WrongSizedDatagramsAreReportedAndServingGoesOn)
{
    test::ScopedEnv bus("KELVARA_COM3", BUS);
    test::KvserverProcess server;
    ASSERT_TRUE(server.started()) << server.errors();
    test::UdpSocket client;
    // Six and eight bytes, one either side of the 7-byte request.
    ASSERT_TRUE(client.send(server.port(), {0x54, 0x68, 0x00, 0x00, 0x01, 0x01}));
    ASSERT_TRUE(client.send(server.port(), {0x54, 0x68, 0x00, 0x00, 0x01, 0x01, 0x01, 0x01}));
    ASSERT_TRUE(client.send(server.port(), request_bytes(1, 1, 1)));

    const std::optional<Bytes> answer = client.receive(ANSWER_LIMIT);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, reply_bytes(0, {5504}, {0}, "Ok"));
    // Only the good request is answered; the short wait shows nothing else comes back.
    EXPECT_FALSE(client.receive(300ms)) << "the wrong-sized datagrams got no reply";
    // Each wrong-sized datagram gives one line on standard error, in the order sent.
    EXPECT_EQ(server.errors(), "server: ignored datagram of 6 bytes\nserver: ignored datagram of 8 bytes\n");
}

TEST(KvserverProcess, BackToBackRequestsAreAnsweredInOrder)
{
    test::ScopedEnv bus("KELVARA_COM3", BUS);
    test::KvserverProcess server;
    ASSERT_TRUE(server.started()) << server.errors();
    test::UdpSocket client;
    // Both requests go out before either reply is read, and the replies must come back in the same
    // order.
    ASSERT_TRUE(client.send(server.port(), request_bytes(1, 1, 1)));
    ASSERT_TRUE(client.send(server.port(), request_bytes(1, 3, 3)));
    const std::optional<Bytes> first = client.receive(ANSWER_LIMIT);
    const std::optional<Bytes> second = client.receive(ANSWER_LIMIT);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, reply_bytes(0, {5504}, {0}, "Ok"));
    EXPECT_EQ(*second, reply_bytes(0, {0, 0, 6528}, {0}, "Ok"));
}

TEST(KvserverProcess, SecondServerOnABusyPortFailsToBind)
{
    // No bus is set here, since only the port matters.
    test::KvserverProcess first;
    ASSERT_TRUE(first.started()) << first.errors();
    // Given the first server's port, the second prints the banner, then fails at bind with
    // EADDRINUSE and exits with 1.
    test::ProgramProcess second(kvserver_path(), {"-port", std::to_string(first.port())});
    EXPECT_EQ(second.wait_exit(5s), 1);
    EXPECT_EQ(second.output(), BANNER);
    EXPECT_EQ(second.errors(), "server: can't bind local address (" + std::to_string(EADDRINUSE) + ")\n");
}

// A refused request costs a reply 22 times its size to an address that may
// be forged: one source gets its burst, then no more at once; its requests
// that read the sensors have a budget of their own, and other sources are
// answered as ever.
TEST(KvserverProcess, RefusedRequestsAreLimitedPerSourceAndReadingsStillAnswered)
{
    test::ScopedEnv bus("KELVARA_COM3", BUS);
    test::KvserverProcess server;
    ASSERT_TRUE(server.started()) << server.errors();
    test::UdpSocket flooder("127.0.1.1", 0, 1 << 20);  // not trusted, as 127.0.0.1 is by default
    test::UdpSocket other("127.0.1.2");
    const Bytes bad_magic = {0x54, 0x48, 0x00, 0x00, 0x01, 0x01, 0x03};
    const Bytes bad_request_reply = reply_bytes(-1, {}, {}, "Error: bad request\n");
    // Sixty refusals, far above the burst, go out before the one request that reads the sensors.
    constexpr int SENT = 60;
    for (int i = 0; i < SENT; ++i)
        ASSERT_TRUE(flooder.send(server.port(), bad_magic));
    ASSERT_TRUE(flooder.send(server.port(), request_bytes(1, 1, 3)));
    ASSERT_TRUE(other.send(server.port(), bad_magic));

    int refused_replies = 0;
    std::optional<Bytes> readings;
    // Replies are read until the first that is not a refusal; that one must be the sensor reading.
    while (std::optional<Bytes> answer = flooder.receive(ANSWER_LIMIT)) {
        if (*answer == bad_request_reply) {
            ++refused_replies;
            continue;
        }
        readings = answer;
        break;
    }
    // The sends took far less than the tenth of a second one more would need.
    EXPECT_GE(refused_replies, 20);
    EXPECT_LE(refused_replies, 22);
    ASSERT_TRUE(readings) << "the request that reads the sensors got no answer";
    EXPECT_EQ(*readings, reply_bytes(0, {5504, 0, 6528, 0, 0, 0, 0, 0}, {0, -13, 0}, "Ok"));
    // The other source sent the same bad request and must still get its refusal.
    const std::optional<Bytes> for_other = other.receive(ANSWER_LIMIT);
    ASSERT_TRUE(for_other) << "another source lost its answer to the flood";
    EXPECT_EQ(*for_other, bad_request_reply);
    // Refusals beyond the burst are not sent later either.
    EXPECT_FALSE(flooder.receive(300ms)) << "more refused replies than the limit";
    // Refused requests that went unanswered leave nothing on standard error yet.
    EXPECT_EQ(server.errors(), "") << "unanswered requests wait for the summary";
}

// -bind limits the service to one local address: 127.0.0.2 is this machine
// too, but nothing answers there.
TEST(KvserverProcess, BindServesOnlyTheGivenAddress)
{
    test::ScopedEnv bus("KELVARA_COM3", BUS);
    test::KvserverProcess server("", {"-bind", "127.0.0.1"});
    ASSERT_TRUE(server.started()) << server.errors();
    test::UdpSocket client;
    ASSERT_TRUE(client.send_to(test::loopback_address(server.port(), "127.0.0.2"), request_bytes(1, 1, 1)));
    EXPECT_FALSE(client.receive(1500ms)) << "answered on an address it was not bound to";
    ASSERT_TRUE(client.send(server.port(), request_bytes(1, 1, 1)));
    const std::optional<Bytes> answer = client.receive(ANSWER_LIMIT);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, reply_bytes(0, {5504}, {0}, "Ok"));
}

TEST(KvserverProcess, BadBindAddressIsReportedBeforeTheBanner)
{
    // Host names, shortened dotted forms, bracketed IPv6 and a zone suffix are all refused before
    // the banner, so standard output stays empty.
    for (const char* value : {"localhost", "127.1", "[::1]", "::1%lo"}) {
        test::ProgramProcess server(kvserver_path(), {"-bind", value});
        EXPECT_EQ(server.wait_exit(5s), 1) << value;
        EXPECT_EQ(server.output(), "") << value;
        EXPECT_EQ(server.errors(), "server: bind address must be a dotted IPv4 address or an IPv6 address (22)\n")
            << value;
    }
    // An address that is not this machine's fails at the bind.
    test::ProgramProcess elsewhere(kvserver_path(), {"-bind", "192.0.2.1", "-port", "7399"});
    // The address parses but belongs to no local interface, so the run fails at bind with
    // EADDRNOTAVAIL; the explicit port keeps the run off the default.
    EXPECT_EQ(elsewhere.wait_exit(5s), 1);
    EXPECT_EQ(elsewhere.errors(), "server: can't bind local address (" + std::to_string(EADDRNOTAVAIL) + ")\n");
}

struct HelpCase {
    std::vector<std::string> args;
};

void PrintTo(const HelpCase& c, std::ostream* os)
{
    for (const std::string& arg : c.args)
        *os << arg << ' ';
}

class KvserverHelp : public ::testing::TestWithParam<HelpCase> {};

TEST_P(KvserverHelp, PrintsBannerAndUsageWithTheDefaultsAndExitsWithZero)
{
    test::ProgramProcess server(kvserver_path(), GetParam().args);
    EXPECT_EQ(server.wait_exit(5s), 0);
    // Usage shows the defaults 7323 and 3 even when -port and -com were given before -help, and
    // the run exits with 0.
    EXPECT_EQ(server.output(), BANNER + "Usage: " + kvserver_path() +
                                   " [-help] [-port port] [-com port]\n"
                                   "       -help show this help\n"
                                   "       -port service port number (7323)\n"
                                   "       -com serial com port number (3)\n"
                                   "       -bind local IPv4 or IPv6 address to listen on (every IPv4 interface; :: "
                                   "every one)\n"
                                   "       -config station settings file, or none (see kelvara.toml(5))\n"
                                   "       -check check the settings file as every program reads it, then exit\n"
                                   "       -version print the version\n\n");
    EXPECT_EQ(server.errors(), "");
}

// The last case puts -help after other options, and help still wins.
INSTANTIATE_TEST_SUITE_P(Cases, KvserverHelp,
                         ::testing::Values(HelpCase{{"-h"}}, HelpCase{{"-help"}}, HelpCase{{"-?"}},
                                           HelpCase{{"-port", "8000", "-com", "1", "-help"}}));

struct BadArgsCase {
    std::vector<std::string> args;
};

void PrintTo(const BadArgsCase& c, std::ostream* os)
{
    for (const std::string& arg : c.args)
        *os << arg << ' ';
}

// One "message (number)\n" line; the number is whatever errno held.
bool is_fatal_line(const std::string& text, const std::string& message)
{
    // For text "server: port number must be > than 1023 (22)\n" the head is the message and " (",
    // the size check leaves room for one character and ")\n", and "22" is all digits; a leading
    // minus is dropped, so "(-1)" passes while "()" or "(x)" fail.
    const std::string head = message + " (";
    if (text.size() < head.size() + 3 || text.compare(0, head.size(), head) != 0 ||
        text.compare(text.size() - 2, 2, ")\n") != 0)
        return false;
    std::string number = text.substr(head.size(), text.size() - head.size() - 2);
    if (!number.empty() && number[0] == '-')
        number.erase(0, 1);
    return !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
}

class KvserverBadArgs : public ::testing::TestWithParam<BadArgsCase> {};

TEST_P(KvserverBadArgs, ReportsThePortMessageAndExitsWithOneWithoutBanner)
{
    test::ProgramProcess server(kvserver_path(), GetParam().args);
    EXPECT_EQ(server.wait_exit(5s), 1);
    EXPECT_EQ(server.output(), "");
    EXPECT_TRUE(is_fatal_line(server.errors(), "server: port number must be > than 1023")) << server.errors();
}

// 1023 is the bound itself and 65536 the first number past 16 bits; in "-port -help" the -help is
// taken as the port value, a bad -com ends the run even after -help, and each case, -com ones too,
// expects the port message.
INSTANTIATE_TEST_SUITE_P(Cases, KvserverBadArgs,
                         ::testing::Values(BadArgsCase{{"-port", "1023"}}, BadArgsCase{{"-port", "70000"}},
                                           BadArgsCase{{"-port", "65536"}}, BadArgsCase{{"-port", "-help"}},
                                           BadArgsCase{{"-com", "0"}}, BadArgsCase{{"-com", "5"}},
                                           BadArgsCase{{"-com", "COM1"}}, BadArgsCase{{"-help", "-com", "9"}}));

}  // namespace
}  // namespace kelvara
