// kvpage's one job in this process: the request from the environment, one
// sweep, the response.

#include "cgi/kvpage_run.h"

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sensorbus/bus_clock.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

using test::ScopedEnv;

std::vector<int> pauses;
void record_pause(int milliseconds) { pauses.push_back(milliseconds); }

// A clock that moves 0.55 s between readings, so the sweep's duration is fixed.
std::chrono::steady_clock::time_point stepping_clock()
{
    static std::chrono::steady_clock::time_point now;
    now += std::chrono::milliseconds(550);
    return now;
}

// The pauses of one request, and its response.
std::string serve(const char* query)
{
    ScopedEnv method("REQUEST_METHOD", "GET");
    ScopedEnv query_string("QUERY_STRING", query);
    ScopedEnv therm_port("THERM_PORT", std::nullopt);
    ScopedEnv therm_server("THERM_SERVER", std::nullopt);
    pauses.clear();
    const SleepHook previous = set_sleep_hook(record_pause);
    std::istringstream input;
    std::ostringstream out;
    EXPECT_EQ(run_kvpage(input, out, SERVER_REPLY_WAIT, stepping_clock), 0);
    set_sleep_hook(previous);
    return out.str();
}

// However narrow the range, every chip is told to convert, each followed by
// its wait: the page's readings are as fresh and as slow as kvserver's.
TEST(KvpageRun, ConvertsAtAllEightAddressesForAnyRange)
{
    ScopedEnv com3("KELVARA_COM3", "sim:1,2,3,4,5,6,7,8");
    const std::vector<int> sweep_pauses = {100, 50, 50, 50, 50, 50, 50, 50, 50, 50};
    struct Case {
        const char* query;
        std::string response;
    } cases[] = {
        {"what=3-3", "Content-type: text/plain\n\n 3.0 C \n"},
        {"what=8", "Content-type: text/plain\n\n 8.0 C \n"},
        {"what=1-8&unit=far",
         "Content-type: text/plain\n\n33.8 F 35.6 F 37.4 F 39.2 F 41.0 F 42.8 F 44.6 F 46.4 F \n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serve(c.query), c.response) << c.query;
        EXPECT_EQ(pauses, sweep_pauses) << c.query;
    }
}

// A chip still converting reads 0.0 unless the environment asks the sweep to
// wait for it; with the wait, the 450 ms chip is polled every 10 ms from its start.
TEST(KvpageRun, WaitsForSlowChipsOnlyWhenTheEnvironmentSaysSo)
{
    ScopedEnv com3("KELVARA_COM3", "sim:21.5@450,22");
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
        ScopedEnv await("KELVARA_AWAIT_CONVERSION", c.await != nullptr ? std::optional<std::string>(c.await)
                                                                      : std::nullopt);
        EXPECT_EQ(serve("what=1-2"), c.response) << (c.await != nullptr ? c.await : "unset");
        // Without the wait: power-up, settle and a pause after each start.
        // With it: the chips are started back to back, then polled.
        std::vector<int> expected = {100, 50};
        if (c.polls == 0)
            expected.insert(expected.end(), 8, 50);
        expected.insert(expected.end(), c.polls, 10);
        EXPECT_EQ(pauses, expected) << (c.await != nullptr ? c.await : "unset");
    }
}

// Which reply each combination of format parameters gets: the page once html
// is seen, else the last format; every other value keeps the plain line.
TEST(KvpageRun, FormatPrecedence)
{
    ScopedEnv com3("KELVARA_COM3", "sim:21.5,-,25.5");
    const std::string plain = "Content-type: text/plain\n\n21.5 C Er-13 25.5 C \n";
    const std::string html_readings = "21.5\xB0" "C Er-13 25.5\xB0" "C ";
    const std::string json =
        "Content-type: application/json\n\n"
        R"({"sensors":[{"sensor":1,"status":0,"celsius":21.5,"fahrenheit":70.7},)"
        R"({"sensor":2,"status":-13,"error":"address not acknowledged"},)"
        R"({"sensor":3,"status":0,"celsius":25.5,"fahrenheit":77.9}]})" "\n";
    const std::string metrics =
        "Content-type: text/plain; version=0.0.4; charset=utf-8\n\n"
        "# HELP kelvara_sensor_status Bus status of the sensor's last reading: 0, or the negative bus code.\n"
        "# TYPE kelvara_sensor_status gauge\n"
        "kelvara_sensor_status{sensor=\"1\"} 0\n"
        "kelvara_sensor_status{sensor=\"2\"} -13\n"
        "kelvara_sensor_status{sensor=\"3\"} 0\n"
        "# HELP kelvara_temperature_celsius Temperature the sensor reported, in degrees Celsius.\n"
        "# TYPE kelvara_temperature_celsius gauge\n"
        "kelvara_temperature_celsius{sensor=\"1\"} 21.5\n"
        "kelvara_temperature_celsius{sensor=\"3\"} 25.5\n"
        "# HELP kelvara_sweep_duration_seconds Time taken to read the sensors for this scrape.\n"
        "# TYPE kelvara_sweep_duration_seconds gauge\n"
        "kelvara_sweep_duration_seconds 0.55\n";
    const std::string html = "html";  // the page: checked by its header and readings
    struct Case {
        const char* query;
        const std::string& response;
    } cases[] = {
        {"what=1-3", plain},
        {"what=1-3&format=text", plain},
        {"what=1-3&format=json", json},
        {"what=1-3&format=metrics", metrics},
        {"format=json&what=1-3&unit=far", json},
        {"format=metrics&what=1-3&unit=far", metrics},
        {"what=1-3&format=html", html},
        {"what=1-3&format=html&format=json", html},
        {"what=1-3&format=json&format=html", html},
        {"what=1-3&format=metrics&format=html&format=text", html},
        {"what=1-3&format=json&format=metrics", metrics},
        {"what=1-3&format=metrics&format=json", json},
        {"what=1-3&format=json&format=plain", plain},
        {"what=1-3&format=metrics&format=", metrics},
        {"what=1-3&format=Metrics", plain},
        {"what=1-3&format=json%20", plain},
        {"what=1-3&format=%6Aso%6E", json},
    };
    for (const auto& c : cases) {
        const std::string response = serve(c.query);
        if (&c.response != &html) {
            EXPECT_EQ(response, c.response) << c.query;
            continue;
        }
        EXPECT_EQ(response.rfind("Content-type: text/html\n\n", 0), 0u) << c.query;
        EXPECT_NE(response.find(html_readings), std::string::npos) << c.query;
    }
}

// Every sensor failing still gives a whole document, with no temperature.
TEST(KvpageRun, EverySensorFailingStillGivesWholeDocuments)
{
    ScopedEnv com3("KELVARA_COM3", "sim:hold");
    EXPECT_EQ(serve("format=json&what=1-2"),
              "Content-type: application/json\n\n"
              R"({"sensors":[{"sensor":1,"status":-11,"error":"bus busy"},)"
              R"({"sensor":2,"status":-11,"error":"bus busy"}]})" "\n");
    const std::string metrics = serve("format=metrics&what=1-2");
    EXPECT_NE(metrics.find("kelvara_sensor_status{sensor=\"2\"} -11\n"), std::string::npos) << metrics;
    EXPECT_EQ(metrics.find("kelvara_temperature_celsius{"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("kelvara_sweep_duration_seconds 0.55\n"), std::string::npos) << metrics;
}

}  // namespace
}  // namespace kelvara
