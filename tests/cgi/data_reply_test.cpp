// kvpage's replies for machines: the metrics text and the JSON document of a
// sweep, for every state a sensor can be in, checked exactly and by their
// own tools (a JSON parser, promtool).

#include "cgi/data_reply.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cgi/json_text.h"
#include "cgi/metrics_text.h"
#include "common/status_text.h"
#include "tests/cgi/sweep_of.h"
#include "tests/cgi/web_server.h"
#include "tests/support/child_process.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;

using test::sweep_of;

// Every metrics text starts with this family's HELP and TYPE lines. All status samples come before
// the celsius head, so samples are grouped by metric and not by sensor.
const std::string STATUS_HEAD =
    "# HELP kelvara_sensor_status Bus status of the sensor's last reading: 0, or the negative bus code.\n"
    "# TYPE kelvara_sensor_status gauge\n";
const std::string CELSIUS_HEAD =
    "# HELP kelvara_temperature_celsius Temperature the sensor reported, in degrees Celsius.\n"
    "# TYPE kelvara_temperature_celsius gauge\n";
// Closes every metrics text. 0.55 is the 550ms that each test passes as the sweep's duration.
const std::string DURATION =
    "# HELP kelvara_sweep_duration_seconds Time taken to read the sensors for this scrape.\n"
    "# TYPE kelvara_sweep_duration_seconds gauge\n"
    "kelvara_sweep_duration_seconds 0.55\n";

// One sensor state with the exact metrics and JSON expected for the same sweep, so both formats
// are checked against identical input.
struct FormatCase {
    const char* state;
    Readings sweep;
    std::string metrics;
    std::string json;
};

const std::vector<FormatCase>& format_cases()
{
    // Built once and shared by every test below. Raw words are 1/256 C: 0x1580 = 5504 gives 21.5
    // C, -0x80 gives -0.5, and the extremes -32768 and 32767 give -128 and 127.99609375.
    // Fahrenheit is C*9/5+32 to one decimal, e.g. 21.5 gives 70.7 and 127.99609375 gives 262.4. A
    // nonzero status drops the temperature sample, and in JSON it adds an error text, with
    // "unknown status" for -99. JSON writes 20.0 where metrics writes 20.
    static const std::vector<FormatCase> cases = {
        {"present", sweep_of(1, 1, {{0x1580, 0}}),
         STATUS_HEAD + "kelvara_sensor_status{sensor=\"1\"} 0\n" + CELSIUS_HEAD +
             "kelvara_temperature_celsius{sensor=\"1\"} 21.5\n" + DURATION,
         R"({"sensors":[{"sensor":1,"status":0,"celsius":21.5,"fahrenheit":70.7}]})"},
        {"absent", sweep_of(6, 6, {{0, -13}}),
         STATUS_HEAD + "kelvara_sensor_status{sensor=\"6\"} -13\n" + CELSIUS_HEAD + DURATION,
         R"({"sensors":[{"sensor":6,"status":-13,"error":"address not acknowledged"}]})"},
        {"nak", sweep_of(1, 2, {{0x1400, 0}, {0, -12}}),
         STATUS_HEAD + "kelvara_sensor_status{sensor=\"1\"} 0\nkelvara_sensor_status{sensor=\"2\"} -12\n" +
             CELSIUS_HEAD + "kelvara_temperature_celsius{sensor=\"1\"} 20\n" + DURATION,
         R"({"sensors":[{"sensor":1,"status":0,"celsius":20.0,"fahrenheit":68.0},)"
         R"({"sensor":2,"status":-12,"error":"no acknowledge"}]})"},
        {"hold", sweep_of(1, 2, {{0, -11}, {0, -11}}),
         STATUS_HEAD + "kelvara_sensor_status{sensor=\"1\"} -11\nkelvara_sensor_status{sensor=\"2\"} -11\n" +
             CELSIUS_HEAD + DURATION,
         R"({"sensors":[{"sensor":1,"status":-11,"error":"bus busy"},)"
         R"({"sensor":2,"status":-11,"error":"bus busy"}]})"},
        {"port busy", sweep_of(2, 3, {{0, -14}, {0, -14}}),
         STATUS_HEAD + "kelvara_sensor_status{sensor=\"2\"} -14\nkelvara_sensor_status{sensor=\"3\"} -14\n" +
             CELSIUS_HEAD + DURATION,
         R"({"sensors":[{"sensor":2,"status":-14,"error":"SDA mismatch"},)"
         R"({"sensor":3,"status":-14,"error":"SDA mismatch"}]})"},
        {"no answer from kvserver", sweep_of(1, 2, {{0, STATUS_NO_ANSWER}, {0, STATUS_NO_ANSWER}}),
         STATUS_HEAD + "kelvara_sensor_status{sensor=\"1\"} -30\nkelvara_sensor_status{sensor=\"2\"} -30\n" +
             CELSIUS_HEAD + DURATION,
         R"({"sensors":[{"sensor":1,"status":-30,"error":"no answer from kvserver"},)"
         R"({"sensor":2,"status":-30,"error":"no answer from kvserver"}]})"},
        {"mixed, below zero and the extremes", sweep_of(1, 4, {{-0x80, 0}, {0, -20}, {-32768, 0}, {32767, 0}}),
         STATUS_HEAD +
             "kelvara_sensor_status{sensor=\"1\"} 0\nkelvara_sensor_status{sensor=\"2\"} -20\n"
             "kelvara_sensor_status{sensor=\"3\"} 0\nkelvara_sensor_status{sensor=\"4\"} 0\n" +
             CELSIUS_HEAD +
             "kelvara_temperature_celsius{sensor=\"1\"} -0.5\n"
             "kelvara_temperature_celsius{sensor=\"3\"} -128\n"
             "kelvara_temperature_celsius{sensor=\"4\"} 127.99609375\n" +
             DURATION,
         R"({"sensors":[{"sensor":1,"status":0,"celsius":-0.5,"fahrenheit":31.1},)"
         R"({"sensor":2,"status":-20,"error":"stop failed"},)"
         R"({"sensor":3,"status":0,"celsius":-128.0,"fahrenheit":-198.4},)"
         R"({"sensor":4,"status":0,"celsius":127.99609375,"fahrenheit":262.4}]})"},
        {"a code outside the table", sweep_of(8, 8, {{0, -99}}),
         STATUS_HEAD + "kelvara_sensor_status{sensor=\"8\"} -99\n" + CELSIUS_HEAD + DURATION,
         R"({"sensors":[{"sensor":8,"status":-99,"error":"unknown status"}]})"},
    };
    return cases;
}

TEST(MetricsText, EachSensorStateExactly)
{
    // The same 550ms is passed every time, which is what puts 0.55 in DURATION.
    for (const auto& c : format_cases())
        EXPECT_EQ(metrics_text(c.sweep, 550ms), c.metrics) << c.state;
}

TEST(JsonText, EachSensorStateExactly)
{
    for (const auto& c : format_cases())
        EXPECT_EQ(json_text(c.sweep), c.json) << c.state;
}

// Whatever the states, the document parses, has one entry per sensor of the
// range in order, and a temperature exactly where the status is 0.
TEST(JsonText, ParsesWithOneEntryPerSensor)
{
    for (const auto& c : format_cases()) {
        SCOPED_TRACE(c.state);
        const auto document = nlohmann::json::parse(json_text(c.sweep));
        ASSERT_TRUE(document.contains("sensors"));
        const auto& sensors = document["sensors"];
        // One entry per sensor from first to last inclusive. For example, sweep_of(1, 4, ...) must
        // give four entries.
        ASSERT_EQ(sensors.size(), static_cast<std::size_t>(c.sweep.last - c.sweep.first + 1));
        for (std::size_t i = 0; i < sensors.size(); ++i) {
            const int n = c.sweep.first + static_cast<int>(i);
            // status is indexed by sensor number minus one across the whole bus, not from the
            // range's first sensor.
            const int status = c.sweep.status[static_cast<std::size_t>(n - 1)];
            EXPECT_EQ(sensors[i]["sensor"], n);
            EXPECT_EQ(sensors[i]["status"], status);
            EXPECT_EQ(sensors[i].contains("celsius"), status == 0);
            EXPECT_EQ(sensors[i].contains("fahrenheit"), status == 0);
            EXPECT_EQ(sensors[i].contains("error"), status != 0);
        }
    }
}

// Prometheus's own checker (the lint included) accepts every metrics text.
TEST(MetricsText, PromtoolAcceptsEachState)
{
    const std::string promtool = test::find_program("promtool", {"/usr/bin/promtool"});
    // An empty path means no promtool was found, and the test is then skipped rather than failed.
    if (promtool.empty())
        GTEST_SKIP() << "promtool is not installed (scripts/install-deps.sh installs prometheus)";
    for (const auto& c : format_cases()) {
        test::ChildCommand command;
        command.argv = {promtool, "check", "metrics"};
        // The checker gets a fixed minimal PATH and the metrics text on its standard input. Its
        // output is shown only when it exits nonzero.
        command.env = {"PATH=/usr/bin:/bin"};
        command.input = metrics_text(c.sweep, 550ms);
        // A checker that hangs fails after 30 seconds instead of stalling the suite.
        const auto checked = test::run_child(command, 30s);
        EXPECT_FALSE(checked.timed_out) << c.state;
        EXPECT_EQ(checked.exit_status, 0) << c.state << "\n" << checked.out << checked.err;
    }
}

TEST(WriteDataReply, HeaderBlankLineThenTheBody)
{
    const Readings sweep = sweep_of(1, 1, {{0x1580, 0}});
    struct Case {
        DataFormat data;
        std::string expected;
    } cases[] = {
        {DataFormat::metrics, "Content-type: text/plain; version=0.0.4; charset=utf-8\n\n" +
                                  metrics_text(sweep, 550ms)},
        {DataFormat::json, "Content-type: application/json\n\n" + json_text(sweep) + "\n"},
        {DataFormat::none, ""},
    };
    for (const auto& c : cases) {
        PageSettings settings;
        settings.data = c.data;
        std::ostringstream out;
        write_data_reply(out, settings, sweep, 550ms);
        EXPECT_EQ(out.str(), c.expected);
    }
}

}  // namespace
}  // namespace kelvara
