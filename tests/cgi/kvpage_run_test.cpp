// kvpage's one job in this process: the request from the environment, one
// sweep, the response.

#include "cgi/kvpage_run.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/version.h"
#include "config/station_config.h"
#include "sensorbus/bus_clock.h"
#include "tests/support/kvserver_process.h"
#include "tests/support/test_env.h"
#include "tests/support/udp_socket.h"

namespace kelvara {
namespace {

using test::ScopedEnv;

std::vector<int> pauses;
void record_pause(int milliseconds)
{
    pauses.push_back(milliseconds);
}

// A clock that moves 0.55 s between readings, so the sweep's duration is fixed.
std::chrono::steady_clock::time_point stepping_clock()
{
    static std::chrono::steady_clock::time_point now;
    now += std::chrono::milliseconds(550);
    return now;
}

// The response to a request in this environment, with body as its input;
// the sweep's pauses are noted instead of slept. A port the entries do not
// name is an empty simulated bus (the first entry of a name counts).
std::string respond(std::vector<std::string> entries, const std::string& body = "")
{
    entries.insert(entries.end(), {"KELVARA_CONFIG=none",
                                   "KELVARA_COM1=sim:", "KELVARA_COM2=sim:", "KELVARA_COM3=sim:", "KELVARA_COM4=sim:"});
    const test::Environment environment(std::move(entries));
    pauses.clear();
    const SleepHook previous = set_sleep_hook(record_pause);
    std::istringstream input(body);
    std::ostringstream out;
    EXPECT_EQ(run_kvpage(environment.get(), input, out, stepping_clock), 0);
    set_sleep_hook(previous);
    return out.str();
}

// A GET with this query. extra: more entries of kvpage's environment.
std::string serve(const char* query, std::vector<std::string> extra = {})
{
    extra.insert(extra.end(), {"REQUEST_METHOD=GET", std::string("QUERY_STRING=") + query});
    return respond(std::move(extra));
}

// However narrow the range, every chip is told to convert, each followed by
// its wait: the page's readings are as fresh and as slow as kvserver's.
TEST(KvpageRun, ConvertsAtAllEightAddressesForAnyRange)
{
    const std::string com3 = "KELVARA_COM3=sim:1,2,3,4,5,6,7,8";
    const std::vector<int> sweep_pauses = {100, 50, 50, 50, 50, 50, 50, 50, 50, 50};
    struct Case {
        const char* query;
        std::string response;
    } cases[] = {
        {"what=3-3", "Content-type: text/plain\n\n 3.0 C \n"},
        {"what=8", "Content-type: text/plain\n\n 8.0 C \n"},
        {"what=1-8&unit=far", "Content-type: text/plain\n\n33.8 F 35.6 F 37.4 F 39.2 F 41.0 F 42.8 F 44.6 F 46.4 F \n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serve(c.query, {com3}), c.response) << c.query;
        EXPECT_EQ(pauses, sweep_pauses) << c.query;
    }
}

// A chip still converting reads 0.0 unless the environment asks the sweep to
// wait for it; with the wait, the 450 ms chip is polled every 10 ms from its start.
TEST(KvpageRun, WaitsForSlowChipsOnlyWhenTheEnvironmentSaysSo)
{
    struct Case {
        const char* await;  // nullptr: unset
        std::string response;
        int polls;
    } cases[] = {
        {nullptr, "Content-type: text/plain\n\n 0.0 C 22.0 C \n", 0},
        {"0", "Content-type: text/plain\n\n 0.0 C 22.0 C \n", 0},
        {"1", "Content-type: text/plain\n\n21.5 C 22.0 C \n", 45},
    };
    for (const auto& c : cases) {
        std::vector<std::string> await = {"KELVARA_COM3=sim:21.5@450,22"};
        if (c.await != nullptr)
            await.push_back(std::string("KELVARA_AWAIT_CONVERSION=") + c.await);
        EXPECT_EQ(serve("what=1-2", await), c.response) << (c.await != nullptr ? c.await : "unset");
        // Without the wait: power-up, settle and a pause after each start.
        // With it: the chips are started back to back, then polled.
        std::vector<int> expected = {100, 50};
        if (c.polls == 0)
            expected.insert(expected.end(), 8, 50);
        expected.insert(expected.end(), c.polls, 10);
        EXPECT_EQ(pauses, expected) << (c.await != nullptr ? c.await : "unset");
    }
}

// The format the parameters decide (their precedence is the settings' own
// test) reaches its writer, whose bytes the response test pins; the metrics
// carry the sweep as this run timed it.
TEST(KvpageRun, EachFormatReachesItsWriter)
{
    const struct {
        const char* query;
        const char* header;
        const char* body_part;
    } cases[] = {
        {"what=1-3", "Content-type: text/plain\n\n", "21.5 C Er-13 25.5 C \n"},
        {"what=1-3&format=json&format=html", "Content-type: text/html\n\n",
         "21.5\xB0"
         "C Er-13 25.5\xB0"
         "C "},
        {"what=1-3&format=%6Aso%6E", "Content-type: application/json\n\n",
         R"({"sensor":2,"status":-13,"error":"address not acknowledged"})"},
        {"what=1-3&format=metrics", "Content-type: text/plain; version=0.0.4; charset=utf-8\n\n",
         "kelvara_temperature_celsius{sensor=\"3\"} 25.5\n"
         "# HELP kelvara_sweep_duration_seconds Time taken to read the sensors for this scrape.\n"
         "# TYPE kelvara_sweep_duration_seconds gauge\n"
         "kelvara_sweep_duration_seconds 0.55\n"},
    };
    for (const auto& c : cases) {
        const std::string response = serve(c.query, {"KELVARA_COM3=sim:21.5,-,25.5"});
        EXPECT_EQ(response.rfind(c.header, 0), 0u) << c.query << ": " << response;
        EXPECT_NE(response.find(c.body_part), std::string::npos) << c.query << ": " << response;
    }
}

// The request, THERM_PORT, THERM_SERVER, the port's device, the wait and the
// configuration come from the environment handed in, never from the
// process's own.
TEST(KvpageRun, ReadsTheEnvironmentItIsGiven)
{
    ScopedEnv own_com2("KELVARA_COM2", "sim:92");
    ScopedEnv own_com3("KELVARA_COM3", "sim:93");
    ScopedEnv own_await("KELVARA_AWAIT_CONVERSION", "1");
    ScopedEnv own_query("QUERY_STRING", "what=1&unit=far");
    ScopedEnv own_port("THERM_PORT", "3");
    ScopedEnv own_server("THERM_SERVER", "no-such-host.invalid:7323");
    const std::vector<std::string> ports = {"KELVARA_COM2=sim:12", "KELVARA_COM3=sim:13@450"};
    std::vector<std::string> port2 = ports;
    port2.emplace_back("THERM_PORT=2");
    EXPECT_EQ(serve("what=1", port2), "Content-type: text/plain\n\n12.0 C \n");
    // The slow chip reads 0.0: the process's wait for conversions is not kvpage's.
    EXPECT_EQ(serve("what=1", ports), "Content-type: text/plain\n\n 0.0 C \n");
    // A POST takes its body from the input, as long as the environment says.
    std::vector<std::string> post = {"REQUEST_METHOD=POST", "CONTENT_LENGTH=6", "KELVARA_AWAIT_CONVERSION=1"};
    post.insert(post.end(), ports.begin(), ports.end());
    EXPECT_EQ(respond(post, "what=1-2"), "Content-type: text/plain\n\n13.0 C \n");
}

// Every sensor failing still gives a whole document, with no temperature.
TEST(KvpageRun, EverySensorFailingStillGivesWholeDocuments)
{
    const std::vector<std::string> held = {"KELVARA_COM3=sim:hold"};
    EXPECT_EQ(serve("format=json&what=1-2", held), "Content-type: application/json\n\n"
                                                   R"({"sensors":[{"sensor":1,"status":-11,"error":"bus busy"},)"
                                                   R"({"sensor":2,"status":-11,"error":"bus busy"}]})"
                                                   "\n");
    const std::string metrics = serve("format=metrics&what=1-2", held);
    EXPECT_NE(metrics.find("kelvara_sensor_status{sensor=\"2\"} -11\n"), std::string::npos) << metrics;
    EXPECT_EQ(metrics.find("kelvara_temperature_celsius{"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("kelvara_sweep_duration_seconds 0.55\n"), std::string::npos) << metrics;
}

// The station's health, once: whether kvserver answered, and the sweep's
// time only when there was a sweep; no sensor series when nothing was read
// (every sensor at -30 and the wait as a "sweep" raised one alert per sensor
// and no station alert). Reading the port itself there is no kvserver to
// answer: no kelvara_server_up.
TEST(KvpageRun, TheMetricsSayWhetherKvserverAnswered)
{
    test::KvserverProcess kvserver("sim:21.5,-");
    ASSERT_TRUE(kvserver.started()) << kvserver.errors();
    const std::string info = "# HELP kelvara_station_info The station's id and name and kvpage's version; always 1.\n"
                             "# TYPE kelvara_station_info gauge\n"
                             "kelvara_station_info{id=\"" +
                             default_station_id() + "\",name=\"" + default_station_id() + "\",version=\"" +
                             KELVARA_VERSION + "\"} 1\n";
    const std::string up_head =
        "# HELP kelvara_server_up Whether kvserver answered for this scrape: 1, or 0 when it did not.\n"
        "# TYPE kelvara_server_up gauge\n";
    const std::string sensors = "kelvara_sensor_status{sensor=\"2\"} -13\n";
    const std::string nobody = "THERM_SERVER=127.0.0.1:" + std::to_string(test::free_udp_port());
    const std::string answering = "THERM_SERVER=127.0.0.1:" + std::to_string(kvserver.port());
    const struct {
        std::string therm_server;
        std::string health;
        bool read;
    } cases[] = {
        {nobody, up_head + "kelvara_server_up 0\n" + info, false},
        {answering, up_head + "kelvara_server_up 1\n" + info, true},
        {"THERM_SERVER=", info, true},
    };
    for (const auto& c : cases) {
        const std::string metrics =
            serve("format=metrics&what=1-2", {c.therm_server, "KELVARA_PAGE_WAIT_MS=2000", "KELVARA_COM3=sim:21.5,-"});
        const std::size_t health = metrics.find(c.health.substr(0, c.health.find(' ', 7)));
        ASSERT_NE(health, std::string::npos) << c.therm_server << "\n" << metrics;
        EXPECT_EQ(metrics.substr(health), c.health) << c.therm_server;
        EXPECT_EQ(metrics.find(sensors) != std::string::npos, c.read) << c.therm_server << "\n" << metrics;
        EXPECT_EQ(metrics.find("\nkelvara_sweep_duration_seconds ") != std::string::npos, c.read) << c.therm_server;
    }
    EXPECT_EQ(serve("format=json&what=1", {nobody, "KELVARA_PAGE_WAIT_MS=200"}),
              "Content-type: application/json\n\n"
              R"({"sensors":[{"sensor":1,"status":-30,"error":"no answer from kvserver"}],"server":"no answer"})"
              "\n");
    EXPECT_EQ(serve("format=json&what=1", {answering}),
              "Content-type: application/json\n\n"
              R"({"sensors":[{"sensor":1,"status":0,"celsius":21.5,"fahrenheit":70.7}],"server":"answered"})"
              "\n");
}

// A sensor's band in the station's file reaches every format that shows it.
TEST(KvpageRun, TheFilesBandsReachEveryFormat)
{
    const std::string file = test::temp_dir() + "/banded.toml";
    std::ofstream(file) << "[station]\nname = \"Greenhouse\"\nid = \"gh\"\n"
                           "[[sensor]]\nnumber = 1\nname = \"Bench\"\nlow = 5\nhigh = 30\n"
                           "[[sensor]]\nnumber = 2\nname = \"Roof\"\n";
    const std::vector<std::string> station = {"KELVARA_CONFIG=" + file, "KELVARA_COM3=sim:31.5,20", "THERM_SERVER="};
    const std::string metrics = serve("format=metrics", station);
    EXPECT_NE(metrics.find("kelvara_temperature_low_celsius{sensor=\"1\",name=\"Bench\"} 5\n"), std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("kelvara_temperature_high_celsius{sensor=\"1\",name=\"Bench\"} 30\n"), std::string::npos);
    EXPECT_EQ(metrics.find("_celsius{sensor=\"2\",name=\"Roof\"} 30"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("kelvara_station_info{id=\"gh\",name=\"Greenhouse\",version=\""), std::string::npos);
    EXPECT_NE(
        serve("format=json", station)
            .find(
                R"("low":5.0,"high":30.0,"in_band":false},{"sensor":2,"name":"Roof","status":0,"celsius":20.0,"fahrenheit":68.0}]})"),
        std::string::npos);
}

// 2026-12-13 09:30:05 UTC.
std::chrono::system_clock::time_point fixed_wall_clock()
{
    return std::chrono::system_clock::time_point(std::chrono::seconds(1797154205));
}

// The page is dated by the clock it is given, in the process's zone, when the
// sweep ends; a template beside kvpage that shows only the time.
TEST(KvpageRun, DatesThePageByTheClockItIsGiven)
{
    ScopedEnv zone("TZ", "XYZ-2");
    ::tzset();
    const std::filesystem::path folder = test::temp_dir() + "/dated-page";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "skeleton.html", std::ios::binary) << "<p>'READ_TIME'</p>\n";
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    const test::Environment environment(
        {"KELVARA_CONFIG=none", "KELVARA_COM3=sim:21.5", "REQUEST_METHOD=GET", "QUERY_STRING=format=html&what=1"});
    std::istringstream input;
    std::ostringstream out;
    EXPECT_EQ(run_kvpage(environment.get(), input, out, stepping_clock, fixed_wall_clock), 0);
    std::filesystem::current_path(previous);
    EXPECT_EQ(out.str(), "Content-type: text/html\n\n"
                         "<p><time datetime=\"2026-12-13T11:30:05+02:00\">2026-12-13 11:30:05</time></p>\n");
}

}  // namespace
}  // namespace kelvara
