// A real Prometheus scraping a station: lighttpd and kvpage (format=metrics)
// on a simulated bus, Debian's prometheus on loopback, and the readings read
// back through its query API.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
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
    test::KvserverProcess kvserver{STATION_BUS};
    std::unique_ptr<test::WebServer> web;

    bool ready() const { return kvserver.started() && web && web->ready(); }
    std::string problem() const { return kvserver.started() ? web->problem() : kvserver.errors(); }
    int port() const { return web->port(); }
};

std::unique_ptr<Station> start_station(const std::string& lighttpd, const std::string& folder)
{
    auto station = std::make_unique<Station>();
    if (station->kvserver.started())
        station->web = std::make_unique<test::WebServer>(lighttpd, folder, "/nonexistent/ttyKelvara",
                                                         "127.0.0.1:" + std::to_string(station->kvserver.port()));
    return station;
}

// Scrapes every second with nothing but loopback to reach: no alertmanager,
// no remote storage.
std::string scrape_config(int station_port)
{
    return "global:\n"
           "  scrape_interval: 1s\n"
           "  scrape_timeout: 1s\n"
           "  evaluation_interval: 1s\n"
           "scrape_configs:\n"
           "  - job_name: kelvara\n"
           "    metrics_path: /kvpage\n"
           "    params:\n"
           "      format: [metrics]\n"
           "      what: [\"1-3\"]\n"
           "    static_configs:\n"
           "      - targets: [\"127.0.0.1:" +
           std::to_string(station_port) + "\"]\n";
}

// The body of an instant query, or empty when Prometheus did not answer.
std::string instant_query(int port, const std::string& query)
{
    const auto response = test::http_exchange(
        port, "GET /api/v1/query?query=" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                  std::to_string(port) + "\r\nConnection: close\r\n\r\n");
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

    fs::create_directories(base + "/prometheus/data");
    const std::string config = base + "/prometheus/prometheus.yml";
    std::ofstream(config) << scrape_config(station->port());

    const int port = test::free_port();
    ASSERT_GT(port, 0);
    test::ChildCommand command;
    command.argv = {PROMETHEUS,
                    "--config.file=" + config,
                    "--storage.tsdb.path=" + base + "/prometheus/data",
                    "--web.listen-address=127.0.0.1:" + std::to_string(port),
                    "--web.console.templates=" + base + "/prometheus",
                    "--web.console.libraries=" + base + "/prometheus",
                    "--log.level=warn"};
    // No proxy settings or anything else from this environment.
    command.env = {"PATH=/usr/bin:/bin", "HOME=" + base + "/prometheus"};
    // Stopped (SIGTERM, then its process group killed) when it goes out of scope.
    test::BackgroundChild prometheus(command, base + "/prometheus/stdout.log",
                                     base + "/prometheus/stderr.log");
    ASSERT_TRUE(prometheus.started());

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
    std::ifstream log(base + "/prometheus/stderr.log");
    const std::string log_text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(prometheus.running()) << "prometheus ended: " << log_text;
    ASSERT_EQ(celsius.size(), 2u) << "no scrape within 30 s: " << body << "\n" << log_text;
    std::cout << "kelvara_temperature_celsius as Prometheus scraped it: " << body << std::endl;

    // The chips' values; the missing chip has no temperature, only its status.
    EXPECT_EQ(celsius, (std::map<std::string, std::string>{{"1", "21.5"}, {"3", "25.5"}})) << body;
    EXPECT_EQ(by_sensor(instant_query(port, "kelvara_sensor_status")),
              (std::map<std::string, std::string>{{"1", "0"}, {"2", "-13"}, {"3", "0"}}));
    EXPECT_EQ(by_sensor(instant_query(port, "up")), (std::map<std::string, std::string>{{"", "1"}}));
}

}  // namespace
}  // namespace kelvara
