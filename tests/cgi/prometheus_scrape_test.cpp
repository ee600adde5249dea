// A real Prometheus scraping a station: lighttpd and kvpage (format=metrics)
// on a simulated bus, Debian's prometheus on loopback, and the readings read
// back through its query API: once with a range, and once as shipped, with
// the shipped scrape parameters and alert rules against a station whose
// settings file lists three fitted chips out of eight addresses.

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/cgi/web_server.h"
#include "tests/support/child_process.h"
#include "tests/support/kvserver_process.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char PROMETHEUS[] = "/usr/bin/prometheus";

// The station under test, set up in this one place, as installed: kvserver
// owns this simulated bus on COM3 and kvpage behind lighttpd reads through it
// (its own COM3 names no device). Sensor 2 has no chip.
const char STATION_BUS[] = "sim:21.5,-,25.5";

struct Station {
    test::KvserverProcess kvserver;
    std::unique_ptr<test::WebServer> web;

    Station(const std::string& bus, const std::vector<std::string>& kvserver_args) : kvserver(bus, kvserver_args) {}
    bool ready() const { return kvserver.started() && web && web->ready(); }
    std::string problem() const { return kvserver.started() ? web->problem() : kvserver.errors(); }
    int port() const { return web->port(); }
};

// config: the settings file of both kvserver and kvpage, or empty for none.
std::unique_ptr<Station> start_station(const std::string& lighttpd, const std::string& folder,
                                       const std::string& bus = STATION_BUS, const std::string& config = "")
{
    auto station = std::make_unique<Station>(bus, config.empty() ? std::vector<std::string>{}
                                                                 : std::vector<std::string>{"-config", config});
    if (station->kvserver.started())
        station->web =
            std::make_unique<test::WebServer>(lighttpd, folder, "/nonexistent/ttyKelvara",
                                              "127.0.0.1:" + std::to_string(station->kvserver.port()), config);
    return station;
}

// Scrapes every second with nothing but loopback to reach: no alertmanager,
// no remote storage. params: the job's params block, indented as a job key;
// rules: a rule file to evaluate, or empty.
std::string scrape_config(int station_port, const std::string& params, const std::string& rules = "")
{
    std::string config = "global:\n"
                         "  scrape_interval: 1s\n"
                         "  scrape_timeout: 1s\n"
                         "  evaluation_interval: 1s\n";
    if (!rules.empty())
        config += "rule_files:\n  - " + rules + "\n";
    return config +
           "scrape_configs:\n"
           "  - job_name: kelvara\n"
           "    metrics_path: /kvpage\n" +
           params + "    static_configs:\n      - targets: [\"127.0.0.1:" + std::to_string(station_port) + "\"]\n";
}

const char RANGE_PARAMS[] = "    params:\n"
                            "      format: [metrics]\n"
                            "      what: [\"1-3\"]\n";

// The params block of the kelvara job in the shipped prometheus.yml, as
// written there (comment lines left out), or empty when there is none.
std::string shipped_params(const std::string& prometheus_yml)
{
    std::istringstream lines(prometheus_yml);
    std::string block;
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == "    params:") {
            inside = true;
        }
        else if (inside && line.rfind("      ", 0) != 0) {
            break;
        }
        if (inside && line.find_first_not_of(' ') != std::string::npos && line[line.find_first_not_of(' ')] != '#')
            block += line + "\n";
    }
    return block;
}

// Debian's prometheus serving on a free loopback port with the given
// configuration, its files under folder; stopped when it goes out of scope.
struct Prometheus {
    int port = 0;
    std::string folder;
    std::unique_ptr<test::BackgroundChild> child;

    Prometheus(const std::string& base, const std::string& config_text) : port(test::free_port()), folder(base)
    {
        fs::create_directories(folder + "/data");
        const std::string config = folder + "/prometheus.yml";
        std::ofstream(config) << config_text;
        test::ChildCommand command;
        command.argv = {PROMETHEUS,
                        "--config.file=" + config,
                        "--storage.tsdb.path=" + folder + "/data",
                        "--web.listen-address=127.0.0.1:" + std::to_string(port),
                        "--web.console.templates=" + folder,
                        "--web.console.libraries=" + folder,
                        "--log.level=warn"};
        // No proxy settings or anything else from this environment.
        command.env = {"PATH=/usr/bin:/bin", "HOME=" + folder};
        // Stopped (SIGTERM, then its process group killed) when it goes out of scope.
        child = std::make_unique<test::BackgroundChild>(command, folder + "/stdout.log", folder + "/stderr.log");
    }
    bool running() const { return child->running(); }
    std::string log() const { return test::read_whole_file(folder + "/stderr.log"); }
};

// A query's text as a URL query value: letters, digits and '_' as they are.
std::string url_encoded(const std::string& text)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '_') {
            out += c;
        }
        else {
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 0x0F];
        }
    }
    return out;
}

// The body of an instant query, or empty when Prometheus did not answer.
std::string instant_query(int port, const std::string& query)
{
    const auto response = test::http_exchange(port, "GET /api/v1/query?query=" + url_encoded(query) +
                                                        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                                        "\r\nConnection: close\r\n\r\n");
    return response.status == 200 ? response.body : "";
}

// sensor label -> value of the vector result, empty until a scrape came in.
std::map<std::string, std::string> by_sensor(const std::string& body)
{
    std::map<std::string, std::string> values;
    const auto document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded() || document.value("status", "") != "success")
        return values;
    for (const auto& series : document["data"]["result"])
        values[series["metric"].value("sensor", "")] = series["value"][1].get<std::string>();
    return values;
}

TEST(PrometheusScrape, ReadsTheSimulatedTemperaturesBack)
{
    if (::access(PROMETHEUS, X_OK) != 0)
        GTEST_SKIP() << PROMETHEUS << " is not installed (scripts/install-deps.sh installs prometheus)";
    const std::string lighttpd = test::find_program("lighttpd", {"/usr/sbin/lighttpd", "/usr/bin/lighttpd"});
    ASSERT_FALSE(lighttpd.empty()) << "lighttpd is not installed (scripts/install-deps.sh installs it)";

    const std::string base = test::temp_dir() + "/prometheus-scrape";
    const auto station = start_station(lighttpd, base + "/station");
    ASSERT_TRUE(station->ready()) << station->problem();

    Prometheus prometheus(base + "/prometheus", scrape_config(station->port(), RANGE_PARAMS));
    ASSERT_GT(prometheus.port, 0);
    ASSERT_TRUE(prometheus.child->started());
    const int port = prometheus.port;

    // Until both readings have come in through a scrape, for at most 30 s.
    std::string body;
    std::map<std::string, std::string> celsius;
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline && prometheus.running()) {
        body = instant_query(port, "kelvara_temperature_celsius");
        celsius = by_sensor(body);
        if (celsius.size() >= 2)
            break;
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_TRUE(prometheus.running()) << "prometheus ended: " << prometheus.log();
    ASSERT_EQ(celsius.size(), 2u) << "no scrape within 30 s: " << body << "\n" << prometheus.log();
    std::cout << "kelvara_temperature_celsius as Prometheus scraped it: " << body << std::endl;

    // The chips' values; the missing chip has no temperature, only its status.
    EXPECT_EQ(celsius, (std::map<std::string, std::string>{{"1", "21.5"}, {"3", "25.5"}})) << body;
    EXPECT_EQ(by_sensor(instant_query(port, "kelvara_sensor_status")),
              (std::map<std::string, std::string>{{"1", "0"}, {"2", "-13"}, {"3", "0"}}));
    EXPECT_EQ(by_sensor(instant_query(port, "up")), (std::map<std::string, std::string>{{"", "1"}}));
}

// Eight addresses, chips at 1, 4 and 6 only; the chip at 6 reads above its
// high of 35 degrees, so one alert is pending as soon as the rules see a
// scrape, named by the station's name.
const char EIGHT_ADDRESS_BUS[] = "sim:22,-,-,24.5,-,36.5,-,-";
const char THREE_SENSORS[] = "[station]\n"
                             "name = \"Test rack\"\n"
                             "\n"
                             "[[sensor]]\n"
                             "number = 1\n"
                             "name = \"Rack inlet\"\n"
                             "offset = -0.5\n"
                             "\n"
                             "[[sensor]]\n"
                             "number = 4\n"
                             "name = \"Rack outlet\"\n"
                             "\n"
                             "[[sensor]]\n"
                             "number = 6\n"
                             "name = \"Exhaust\"\n"
                             "high = 35\n";

// sensor label -> name label of the vector result.
std::map<std::string, std::string> names_by_sensor(const std::string& body)
{
    std::map<std::string, std::string> names;
    const auto document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded() || document.value("status", "") != "success")
        return names;
    for (const auto& series : document["data"]["result"])
        names[series["metric"].value("sensor", "")] = series["metric"].value("name", "");
    return names;
}

// "alertname state sensor" of every alert Prometheus holds (ALERTS), the
// station's name right after the sensor.
std::set<std::string> alerts(const std::string& body)
{
    std::set<std::string> held;
    const auto document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded() || document.value("status", "") != "success")
        return held;
    for (const auto& series : document["data"]["result"]) {
        const auto& labels = series["metric"];
        held.insert(labels.value("alertname", "") + " " + labels.value("alertstate", "") + " " +
                    labels.value("sensor", "") + labels.value("station_name", ""));
    }
    return held;
}

TEST(PrometheusScrape, AsShippedReadsTheFittedSensorsAndNoEmptyAddressAlerts)
{
    if (::access(PROMETHEUS, X_OK) != 0)
        GTEST_SKIP() << PROMETHEUS << " is not installed (scripts/install-deps.sh installs prometheus)";
    const std::string lighttpd = test::find_program("lighttpd", {"/usr/sbin/lighttpd", "/usr/bin/lighttpd"});
    ASSERT_FALSE(lighttpd.empty()) << "lighttpd is not installed (scripts/install-deps.sh installs it)";

    const std::string prometheus_yml = test::read_whole_file(test::source_root() + "/dist/prometheus/prometheus.yml");
    const std::string params = shipped_params(prometheus_yml);
    ASSERT_NE(params, "") << "no params block in the shipped prometheus.yml";
    const std::string rules = test::source_root() + "/dist/prometheus/kelvara-alerts.yml";

    // kvpage runs as the web server's user: the file must be readable to it.
    const std::string base = test::temp_dir() + "/prometheus-fitted";
    fs::create_directories(base);
    fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    const std::string config = base + "/kelvara.toml";
    std::ofstream(config) << THREE_SENSORS;
    fs::permissions(config,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    const auto station = start_station(lighttpd, base + "/station", EIGHT_ADDRESS_BUS, config);
    ASSERT_TRUE(station->ready()) << station->problem();
    Prometheus prometheus(base + "/prometheus", scrape_config(station->port(), params, rules));
    ASSERT_GT(prometheus.port, 0);
    ASSERT_TRUE(prometheus.child->started());
    const int port = prometheus.port;

    // Until the three readings have come in and the rules have seen them
    // (the hot chip's alert pending, and KelvaraNoStations of an evaluation
    // before the first scrape gone again), for at most 30 s.
    const std::string pending = "KelvaraTemperatureHigh pending 6Test rack";
    std::string body;
    std::map<std::string, std::string> celsius;
    std::set<std::string> held;
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline && prometheus.running()) {
        body = instant_query(port, "kelvara_temperature_celsius");
        celsius = by_sensor(body);
        held = alerts(instant_query(port, "ALERTS"));
        if (celsius.size() >= 3 && held == std::set<std::string>{pending})
            break;
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_TRUE(prometheus.running()) << "prometheus ended: " << prometheus.log();
    ASSERT_EQ(celsius.size(), 3u) << "no scrape within 30 s: " << body << "\n" << prometheus.log();
    std::cout << "kelvara_temperature_celsius of the fitted sensors: " << body << std::endl;

    // Exactly the fitted sensors, with their names; the offset applied by kvserver.
    EXPECT_EQ(celsius, (std::map<std::string, std::string>{{"1", "21.5"}, {"4", "24.5"}, {"6", "36.5"}})) << body;
    const std::map<std::string, std::string> names{{"1", "Rack inlet"}, {"4", "Rack outlet"}, {"6", "Exhaust"}};
    EXPECT_EQ(names_by_sensor(body), names);
    const std::string status = instant_query(port, "kelvara_sensor_status");
    EXPECT_EQ(by_sensor(status), (std::map<std::string, std::string>{{"1", "0"}, {"4", "0"}, {"6", "0"}})) << status;
    EXPECT_EQ(names_by_sensor(status), names);
    // The one alert the readings call for, and none for the five empty addresses.
    EXPECT_EQ(held, (std::set<std::string>{pending}));
    EXPECT_EQ(alerts(instant_query(port, "ALERTS{alertname=\"KelvaraSensorFailing\"}")), std::set<std::string>{});
}

}  // namespace
}  // namespace kelvara
