/*
 * Runs run_client in-process against local UDP peers and checks both the request it sends and what
 * it prints. A ScriptedPeer answers one request with a prepared reply and keeps the request, while
 * a UdpSocket only listens, so the client waits out its timeout. Failures are checked as death
 * tests, whose child process's standard error is matched against a pattern. The last test caps the
 * open-file limit so the client cannot even create its socket.
 */
#include "client/client_run.h"

#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/temp_records.h"
#include "tests/support/scripted_peer.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::PeerStep;
using test::reply_bytes;
using test::ScriptedPeer;

const std::string banner = "Kelvara thermometer client 1.0\n";

// The argv pointers point into words, which outlives the call; each run waits at most 2000 ms for
// a reply.
int run(const std::vector<std::string>& words, std::ostream& out)
{
    std::vector<const char*> argv{"kvquery"};
    for (const auto& w : words)
        argv.push_back(w.c_str());
    return run_client(static_cast<int>(argv.size()), argv.data(), out, 2000ms);
}

// Command lines against a scripted server: the request it gets, and what the
// client prints of its reply.
TEST(RunClient, RequestAndPrintedReply)
{
    // Sensor 1 carries 5504 and sensor 3 carries 6528, printed as 21.5 and 25.5 (5504 / 256 =
    // 21.5), or 70.7 and 77.9 °F (21.5 × 1.8 + 32 = 70.7); sensor 2's status -13 is printed as an
    // error.
    const Bytes three = reply_bytes(0, {5504, 0, 6528, 0, 0, 0, 0, 0}, {0, -13, 0, 0, 0, 0, 0, 0}, "Ok");
    // 6016 / 256 = 23.5, the one value printed for a mean.
    const Bytes mean = reply_bytes(0, {6016, 6016, 0, 0, 0, 0, 0, 0}, {}, "Ok");
    // clang-format off
    const struct {
        std::vector<std::string> words;
        Bytes reply;
        Bytes request;
        std::string printed;
    } cases[] = {
        {{}, three, {0x54, 0x68, 0, 0, 1, 1, 1}, "Result: 0 *** Ok\n\nSensor n.1: 21.5 C\n"},
        {{"-what", "1-3"}, three, {0x54, 0x68, 0, 0, 1, 1, 3},
         "Result: 0 *** Ok\n\nSensor n.1: 21.5 C\nSensor n.2: Error -13\nSensor n.3: 25.5 C\n"},
        {{"-what", "1-3", "-far"}, three, {0x54, 0x68, 0, 0, 1, 1, 3},
         "Result: 0 *** Ok\n\nSensor n.1: 70.7 F\nSensor n.2: Error -13\nSensor n.3: 77.9 F\n"},
        {{"-mean", "-what", "2-6"}, mean, {0x54, 0x68, 0, 0, 2, 2, 6},
         "Result: 0 *** Ok\n\nSensor n.1: 23.5 C\n"},
        {{"-what", "5-2"}, reply_bytes(0, {0, 0, 0, 0, -2688}, {}, "Ok"),
         {0x54, 0x68, 0, 0, 1, 5, 5}, "Result: 0 *** Ok\n\nSensor n.5: -10.5 C\n"},
        {{"-what", "0-9", "-addr", "127.0.0.1"}, three, {0x54, 0x68, 0, 0, 1, 1, 1},
         "Result: 0 *** Ok\n\nSensor n.1: 21.5 C\n"},
        {{"-addr", "localhost", "-what", "4"}, reply_bytes(-2, {}, {}, "Error: bad parameters\n"),
         {0x54, 0x68, 0, 0, 1, 4, 4},
         "Result: -2 *** Error: bad parameters\n\n\nSensor n.4:  0.0 C\n"},
    };
    // clang-format on
    for (const auto& c : cases) {
        std::string line;
        for (const auto& w : c.words)
            line += " " + w;
        SCOPED_TRACE("kvquery" + line);
        // The peer's own -port goes in front, so the case's options follow it.
        ScriptedPeer peer({{PeerStep::server, c.reply}}, 3000ms);
        std::vector<std::string> words = c.words;
        words.insert(words.begin(), {"-port", std::to_string(peer.port())});
        std::ostringstream out;
        EXPECT_EQ(run(words, out), 0);
        EXPECT_EQ(peer.request(), c.request);
        EXPECT_EQ(out.str(), banner + c.printed);
    }
}

// -json: the document alone on standard output, the same request, status 0.
TEST(RunClient, JsonDocumentWithoutBanner)
{
    const Bytes three = reply_bytes(0, {5504, 0, 6528, 0, 0, 0, 0, 0}, {0, -13, 0, 0, 0, 0, 0, 0}, "Ok");
    // clang-format off
    const struct {
        std::vector<std::string> words;
        Bytes request;
        std::string printed;
    } cases[] = {
        {{"-json", "-what", "1-3"}, {0x54, 0x68, 0, 0, 1, 1, 3},
         R"({"sensors":[{"sensor":1,"status":0,"celsius":21.5,"fahrenheit":70.7},)"
         R"({"sensor":2,"status":-13,"error":"address not acknowledged"},)"
         R"({"sensor":3,"status":0,"celsius":25.5,"fahrenheit":77.9}]})" "\n"},
        {{"-what", "3", "-far", "-json"}, {0x54, 0x68, 0, 0, 1, 3, 3},
         R"({"sensors":[{"sensor":3,"status":0,"celsius":25.5,"fahrenheit":77.9}]})" "\n"},
        {{"-mean", "-json", "-what", "1-2"}, {0x54, 0x68, 0, 0, 2, 1, 2},
         R"({"sensors":[{"mean_of":{"first":1,"last":2},"status":0,"celsius":21.5,"fahrenheit":70.7}]})" "\n"},
    };
    // clang-format on
    for (const auto& c : cases) {
        std::string line;
        for (const auto& w : c.words)
            line += " " + w;
        SCOPED_TRACE("kvquery" + line);
        ScriptedPeer peer({{PeerStep::server, three}}, 3000ms);
        std::vector<std::string> words = c.words;
        words.insert(words.begin(), {"-port", std::to_string(peer.port())});
        std::ostringstream out;
        EXPECT_EQ(run(words, out), 0);
        EXPECT_EQ(peer.request(), c.request);
        EXPECT_EQ(out.str(), c.printed);
    }
}

// Runs kvquery with -json in front of words and exits with its status, or
// with 99 when anything reached standard output.
[[noreturn]] void exit_json_run(const std::vector<std::string>& words)
{
    std::vector<std::string> all{"-json"};
    all.insert(all.end(), words.begin(), words.end());
    std::ostringstream out;
    const int status = run(all, out);
    // A status of 99 means something reached standard output; the client's own status is never
    // checked that way, so any stray output fails the exit-code match.
    std::exit(out.str().empty() ? status : 99);
}

// With -json a failure prints nothing on standard output, and still reports
// on standard error with status 1; help is the usage text.
TEST(RunClient, JsonFailuresAndHelpAsBefore)
{
    test::UdpSocket silent;
    const std::string port = std::to_string(silent.port());
    // The silent socket never answers, so the client gives up after run's 2000 ms with the timeout
    // message.
    EXPECT_EXIT(exit_json_run({"-port", port}), testing::ExitedWithCode(1),
                "^client: no response from server \\(timeout\\) \\(4\\)\n$");
    // Port 0 is rejected before anything is sent.
    EXPECT_EXIT(exit_json_run({"-port", "0"}), testing::ExitedWithCode(1),
                "^client: port number must be 1 to 65535 \\(");
    std::ostringstream help;
    EXPECT_EQ(run({"-json", "-help"}, help), 0);
    // rfind at 0 returns 0 only when the text starts with the banner and the usage line.
    EXPECT_EQ(help.str().rfind(banner + "Usage: kvquery ", 0), 0u) << help.str();
}

TEST(RunClient, DefaultsGoToTheServicePortOnLoopback)
{
    test::UdpSocket server("127.0.0.1", DEFAULT_SERVICE_PORT);
    if (!server.ok())
        GTEST_SKIP() << "port " << DEFAULT_SERVICE_PORT << " is in use here";
    // Nobody answers: the request is what matters, and the run ends in a timeout.
    EXPECT_EXIT(
        {
            std::ostringstream ignored;
            std::exit(run_client(1, std::vector<const char*>{"kvquery"}.data(), ignored, 100ms));
        },
        testing::ExitedWithCode(1), "client: no response from server \\(timeout\\) \\(4\\)");
    const std::optional<Bytes> request = server.receive(1000ms);
    ASSERT_TRUE(request);
    // The defaults send mode 1 for sensor 1 only.
    EXPECT_EQ(*request, (Bytes{0x54, 0x68, 0, 0, 1, 1, 1}));
}

TEST(RunClient, HelpSendsNothing)
{
    // Rows are padded with "" to four words and empty words are dropped; "PORT" becomes the
    // listening socket's port, so a request, if one were sent, would arrive there. The last row
    // ends in -port with no value.
    const char* const lines[][4] = {
        {"-help", "-port", "PORT", ""},
        {"-port", "PORT", "-h", ""},
        {"-what", "2-3", "-?", "-port"},
    };
    const std::string usage = "Usage: kvquery [-help] [-port port] [-addr address] [-mean] [-what F-L] [-far]\n"
                              "       -help show this help\n"
                              "       -port service port number (7323)\n"
                              "       -addr server address (localhost)\n"
                              "       -mean perform mean between sensors\n"
                              "       -what which sensor to retrieve (1-1)\n"
                              "       -far  farenheit unit of measure instead of celsius\n"
                              "       -wait seconds to wait for the reply (5)\n"
                              "       -json print the reply as one JSON document\n"
                              "       -version print the version\n";
    for (const auto& line : lines) {
        test::UdpSocket server;
        std::vector<std::string> words;
        for (const char* w : line)
            if (*w != '\0')
                words.push_back(std::string(w) == "PORT" ? std::to_string(server.port()) : w);
        std::ostringstream out;
        EXPECT_EQ(run(words, out), 0);
        EXPECT_EQ(out.str(), banner + usage);
        // A zero wait finds nothing queued, so help sent no request.
        EXPECT_FALSE(server.receive(0ms));
    }
}

// Global so that the atexit handler can reach the saved limit.
rlimit saved_file_limit{};

// The exit handlers (and the sanitizers' checks in them) may need descriptors again.
void restore_file_limit()
{
    ::setrlimit(RLIMIT_NOFILE, &saved_file_limit);
}

// Lets no further file be opened until exit: the soft limit becomes the
// lowest free descriptor.
void forbid_new_descriptors()
{
    // dup returns the lowest free descriptor number; closing it frees it again. With 0 to 2 open
    // and 3 free, the soft limit becomes 3, and any later open fails because every number below 3
    // is in use. Descriptor 0 must be open for dup to work.
    const int lowest_free = ::dup(0);
    ::close(lowest_free);
    ::getrlimit(RLIMIT_NOFILE, &saved_file_limit);
    // Registered before the limit is lowered, since registering could itself need a resource.
    std::atexit(restore_file_limit);
    rlimit cap = saved_file_limit;
    cap.rlim_cur = static_cast<rlim_t>(lowest_free);
    ::setrlimit(RLIMIT_NOFILE, &cap);
}

[[noreturn]] void run_without_descriptors()
{
    std::ostringstream ignored;
    // The undefined-behaviour checker may need a descriptor to check a stream's
    // type the first time; let it do so while there are still some.
    ignored.flush();
    forbid_new_descriptors();
    const char* argv[] = {"kvquery", "-port", "9"};
    // Port 9 is never reached: creating the socket fails first, and run_client returns 1.
    std::exit(run_client(3, argv, ignored, 100ms));
}

TEST(RunClient, NoSocketLeftToOpen)
{
    // The whole standard error must be the error text for running out of descriptors followed by
    // the client's line, nothing more.
    EXPECT_EXIT(run_without_descriptors(), testing::ExitedWithCode(1),
                "^No more file descriptors are available\\.\n"
                "client: can't open datagram socket \\(10024\\)\n$");
}

}  // namespace
}  // namespace kelvara
