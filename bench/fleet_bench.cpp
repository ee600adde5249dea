// The fleet: FLEET_STATIONS stations on 127.0.0.11 and up, each a kvserver
// bound to its own address on its own simulated bus (its pauses slept, as on
// a real port) with its own station file. One lighttpd serves every
// station's kvpage on its address (one listening socket per station, each
// handing kvpage its own kvserver and file): fifty web servers would cost
// fifty idle processes for what one event loop does, and a scrape forks a
// kvpage either way. First one Prometheus scrapes them all through file_sd
// every 15 s; then one kvmqtt per station publishes every second to one
// mosquitto. Each phase alone, so each one's CPU is its own.

#include "bench/fleet_bench.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cgi/web_server.h"
#include "tests/mqtt/mosquitto_broker.h"
#include "tests/mqtt/test_subscriber.h"
#include "tests/reliability/proc_files.h"
#include "tests/support/child_process.h"
#include "tests/support/kvserver_process.h"
#include "tests/support/test_env.h"

namespace kelvara::bench {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int FLEET_STATIONS = 50;
constexpr int FIRST_ADDRESS = 11;  // 127.0.0.11 .. 127.0.0.60
constexpr int SENSORS = 8;         // every station lists eight chips
constexpr int SCRAPE_INTERVAL_S = 15;
constexpr int SCRAPE_WINDOW_S = 60;  // exactly four scrapes of every target
constexpr auto FIRST_SCRAPES_LIMIT = 40s;
constexpr int MQTT_INTERVAL_S = 1;  // the shortest kvmqtt takes
constexpr auto MQTT_WARM_UP = 8s;   // connections, discovery, the first cycles
constexpr int MQTT_WINDOW_S = 50;
// Series of one station's scrape: status and temperature of each sensor and
// the sweep's duration; Prometheus adds five of its own to every target (up,
// scrape_duration_seconds, scrape_samples_scraped,
// scrape_samples_post_metric_relabeling, scrape_series_added).
constexpr int STATION_SERIES = 2 * SENSORS + 1;
constexpr int SCRAPE_SERIES = STATION_SERIES + 5;
constexpr double SWEEP_FLOOR_S = 0.550;  // power-up, settle and eight conversions
constexpr const char* PROMETHEUS = "/usr/bin/prometheus";

std::vector<FleetRow> rows;

// Every process group the fleet started, for a bench killed on the way.
std::array<volatile std::sig_atomic_t, 2 * FLEET_STATIONS + 8> started_pids{};
void (*previous_int)(int) = SIG_DFL;
void (*previous_term)(int) = SIG_DFL;

void on_signal(int signal)
{
    for (const std::sig_atomic_t pid : started_pids) {
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
    }
    std::signal(signal, signal == SIGINT ? previous_int : previous_term);
    std::raise(signal);
}

void note_pid(pid_t pid)
{
    if (pid <= 0)
        return;
    for (auto& slot : started_pids) {
        if (slot == 0) {
            slot = static_cast<std::sig_atomic_t>(pid);
            return;
        }
    }
}

void forget_pids()
{
    for (auto& slot : started_pids)
        slot = 0;
}

// The process whose command line names path (a file in the bench's own
// folder), or -1: the broker's helper keeps its pid to itself.
pid_t process_naming(const std::string& path)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string cmdline = test::read_whole_file(entry.path().string() + "/cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(path) != std::string::npos)
            return static_cast<pid_t>(std::stol(name));
    }
    return -1;
}

template <typename... Args>
std::string format(const char* pattern, Args... args)
{
    char text[200];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

// CPU seconds of a process from /proc/<pid>/stat: its own (utime, stime), or
// that of its children it has waited for (cutime, cstime).
double cpu_seconds(pid_t pid, bool children = false)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t paren = text.rfind(')');
    if (paren == std::string::npos || paren + 2 > text.size())
        return 0;
    // The fields after the command, which may hold spaces, in parentheses.
    std::istringstream fields(text.substr(paren + 2));
    std::string field;
    double ticks = 0;
    const int first = children ? 16 : 14;
    for (int n = 3; n <= first + 1 && fields >> field; ++n) {
        if (n >= first)
            ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Time a process has run on a CPU in seconds, from /proc/<pid>/schedstat:
// kept in nanoseconds, where /proc/<pid>/stat counts clock ticks (10 ms),
// too coarse for a few dozen cycles.
double run_seconds(pid_t pid)
{
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = 0;
    return schedstat >> ns ? ns * 1e-9 : cpu_seconds(pid);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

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

// The body of a GET on 127.0.0.1:port, its chunks joined when it came in
// chunks (Prometheus sends its longer answers so).
std::string http_get(int port, const std::string& target)
{
    const test::HttpResponse response =
        test::http_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                      "\r\nConnection: close\r\n\r\n");
    std::string headers = response.headers;
    std::transform(headers.begin(), headers.end(), headers.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (headers.find("transfer-encoding: chunked") == std::string::npos)
        return response.body;
    const std::string& body = response.body;
    std::string joined;
    for (std::size_t at = 0; at < body.size();) {
        const std::size_t line_end = body.find("\r\n", at);
        if (line_end == std::string::npos)
            break;
        const std::size_t size = std::strtoul(body.substr(at, line_end - at).c_str(), nullptr, 16);
        if (size == 0 || size > body.size() - line_end - 2)
            break;
        joined.append(body, line_end + 2, size);
        at = line_end + 2 + size + 2;
    }
    return joined;
}

struct Station {
    int number = 0;  // 11 .. 60, the last part of its address
    std::string address, id, folder, config;
    std::unique_ptr<test::KvserverProcess> kvserver;
    std::unique_ptr<test::BackgroundChild> kvmqtt;
};

// The station file: its name and id, its bus and its eight sensors; once
// kvserver listens, where it listens and the broker. Returns the bus.
std::string write_station(const Station& s)
{
    std::ostringstream bus;
    bus << "sim:";
    for (int k = 0; k < SENSORS; ++k)
        bus << (k != 0 ? "," : "") << format("%.1f", 15.0 + 0.5 * (s.number % 20) + 0.5 * k);
    std::ofstream file(s.config);
    file << "[station]\nname = \"Station " << s.number << "\"\nid = \"" << s.id << "\"\n\n[bus]\ndevice = \""
         << bus.str() << "\"\n";
    for (int k = 1; k <= SENSORS; ++k)
        file << "\n[[sensor]]\nnumber = " << k << "\n";
    return bus.str();
}

void add_listening(const Station& s, int broker_port)
{
    std::ofstream(s.config, std::ios::app)
        << "\n[server]\nport = " << s.kvserver->port() << "\nbind = \"" << s.address
        << "\"\n\n[mqtt]\nhost = \"127.0.0.1\"\nport = " << broker_port << "\ninterval = " << MQTT_INTERVAL_S
        << "\nkvserver = \"" << s.address << ":" << s.kvserver->port() << "\"\n";
}

void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The shipped lighttpd.conf on 127.0.0.1 with no station behind it, and a
// socket of each station's on its own address, each handing kvpage that
// station's kvserver and file. Started as root, lighttpd serves as www-data,
// who must reach the page and the station files.
std::unique_ptr<test::BackgroundChild> start_web(const std::string& lighttpd, const std::string& folder,
                                                 const std::vector<Station>& stations, int& port, std::string& problem)
{
    const fs::path root = fs::path(folder) / "www", state = fs::path(folder) / "state";
    const std::string locks = folder + "/locks";
    for (const fs::path& dir : {root, state, fs::path(locks)})
        fs::create_directories(dir);
    fs::copy_file(test::bin_dir() + "/kvpage", root / "kvpage", fs::copy_options::overwrite_existing);
    std::error_code ignored;
    fs::permissions(state, fs::perms::all | fs::perms::sticky_bit, ignored);
    fs::permissions(locks, fs::perms::all | fs::perms::sticky_bit, ignored);
    const std::string shipped = test::read_whole_file(test::source_root() + "/cgi/lighttpd.conf");
    if (shipped.empty()) {
        problem = "cgi/lighttpd.conf not found";
        return nullptr;
    }
    const std::string config_path = folder + "/lighttpd.conf";
    test::LighttpdRun run =
        test::start_lighttpd(lighttpd, config_path, state.string(), "lighttpd-error.log", [&](int chosen) {
            std::string text = shipped;
            const std::pair<const char*, std::string> fields[] = {
                {"@PORT@", std::to_string(chosen)},
                {"@BIND_ADDRESS@", "127.0.0.1"},
                {"@DOCUMENT_ROOT@", root.string()},
                {"@STATE_DIR@", state.string()},
                {"@THERM_SERVER@", ""},
                {"@THERM_PORT@", ""},
                {"@KELVARA_COM1@", "sim:"},
                {"@KELVARA_COM2@", "sim:"},
                {"@KELVARA_COM3@", "sim:"},
                {"@KELVARA_COM4@", "sim:"},
                {"@TMPDIR@", locks},
                {"@KELVARA_CONFIG@", "none"},
            };
            for (const auto& [field, value] : fields)
                replace_all(text, field, value);
            for (const Station& s : stations) {
                text += "\n$SERVER[\"socket\"] == \"" + s.address + ":" + std::to_string(chosen) +
                        "\" {\n  setenv.add-environment = (\n    \"THERM_SERVER\" => \"" + s.address + ":" +
                        std::to_string(s.kvserver->port()) + "\",\n    \"TMPDIR\" => \"" + locks +
                        "\",\n    \"KELVARA_CONFIG\" => \"" + s.config + "\",\n  )\n}\n";
            }
            std::ofstream(config_path) << text;
            return std::string();
        });
    port = run.port;
    problem = run.problem;
    return std::move(run.server);
}

// Debian's prometheus on a free loopback port, its storage under folder,
// scraping the stations through a file_sd target file.
std::unique_ptr<test::BackgroundChild> start_prometheus(const std::string& folder, const std::vector<Station>& stations,
                                                        int web_port, int& port)
{
    fs::create_directories(folder + "/data");
    nlohmann::json targets = nlohmann::json::array();
    for (const Station& s : stations) {
        targets.push_back(
            {{"targets", {s.address + ":" + std::to_string(web_port)}},
             {"labels", {{"__metrics_path__", "/kvpage"}, {"__param_format", "metrics"}, {"station", s.id}}}});
    }
    std::ofstream(folder + "/targets.json") << targets.dump(1) << "\n";
    std::ofstream(folder + "/prometheus.yml") << "global:\n  scrape_interval: " << SCRAPE_INTERVAL_S
                                              << "s\n  scrape_timeout: 10s\n"
                                                 "scrape_configs:\n  - job_name: fleet\n    file_sd_configs:\n"
                                                 "      - files: [\""
                                              << folder << "/targets.json\"]\n";
    port = test::free_port();
    test::ChildCommand command;
    command.argv = {PROMETHEUS,
                    "--config.file=" + folder + "/prometheus.yml",
                    "--storage.tsdb.path=" + folder + "/data",
                    "--web.listen-address=127.0.0.1:" + std::to_string(port),
                    "--web.console.templates=" + folder,
                    "--web.console.libraries=" + folder,
                    "--log.level=warn"};
    // No proxy settings or anything else from this environment.
    command.env = {"PATH=/usr/bin:/bin", "HOME=" + folder};
    return std::make_unique<test::BackgroundChild>(command, folder + "/stdout.log", folder + "/stderr.log");
}

// An instant query's result, or an empty array.
nlohmann::json query(int port, const std::string& promql)
{
    const nlohmann::json reply =
        nlohmann::json::parse(http_get(port, "/api/v1/query?query=" + url_encoded(promql)), nullptr, false);
    if (reply.is_discarded() || reply.value("status", "") != "success")
        return nlohmann::json::array();
    return reply["data"]["result"];
}

// The value of each series of an instant vector.
std::vector<double> values(const nlohmann::json& result)
{
    std::vector<double> out;
    for (const auto& series : result)
        out.push_back(std::stod(series["value"][1].get<std::string>()));
    return out;
}

// prometheus_tsdb_head_samples_appended_total from Prometheus's own page,
// over its labels; negative when it could not be read.
double samples_appended(int port)
{
    std::istringstream lines(http_get(port, "/metrics"));
    double total = -1;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("prometheus_tsdb_head_samples_appended_total", 0) == 0)
            total = std::max(total, 0.0) + std::stod(line.substr(line.rfind(' ') + 1));
    }
    return total;
}

void row(const std::string& measure, const std::string& value, const std::string& goal, std::optional<bool> met)
{
    rows.push_back({measure, value, goal, met, true});
}

void not_measured(const std::string& measure, const std::string& why)
{
    rows.push_back({measure, "not measured: " + why, "-", std::nullopt, false});
}

// Prometheus scrapes every station for the first full round and
// SCRAPE_WINDOW_S more; the figures come from its API and from the CPU the
// stations' programs took meanwhile.
void scrape_phase(const std::string& folder, std::vector<Station>& stations, int web_port, pid_t lighttpd_pid)
{
    const std::string measure = format("fleet: %zu stations scraped every %d s", stations.size(), SCRAPE_INTERVAL_S);
    if (::access(PROMETHEUS, X_OK) != 0)
        return not_measured(measure, "prometheus is not installed");
    double kvserver_cpu = 0;
    for (const Station& s : stations)
        kvserver_cpu -= run_seconds(s.kvserver->pid());
    const double kvpage_cpu = cpu_seconds(lighttpd_pid, true), lighttpd_cpu = run_seconds(lighttpd_pid);
    int port = 0;
    auto prometheus = start_prometheus(folder, stations, web_port, port);
    note_pid(prometheus->pid());
    // Every target scraped once: the window starts on a full round.
    const auto first_round_limit = Clock::now() + FIRST_SCRAPES_LIMIT;
    const std::string scraped_once = "count(count_over_time(up{job=\"fleet\"}[5m]))";
    for (; Clock::now() < first_round_limit && prometheus->running(); std::this_thread::sleep_for(1s)) {
        const std::vector<double> counted = values(query(port, scraped_once));
        if (!counted.empty() && counted[0] >= static_cast<double>(stations.size()))
            break;
    }
    const double appended_before = samples_appended(port);
    const auto window_start = Clock::now();
    if (prometheus->running())
        std::this_thread::sleep_for(std::chrono::seconds(SCRAPE_WINDOW_S));
    const double appended_after = samples_appended(port);
    const double window_s = std::chrono::duration<double>(Clock::now() - window_start).count();
    // The scrapes counted and the CPU read back to back: a scrape under way
    // between the two moves the figures by at most one scrape in 250.
    const std::vector<double> counts = values(query(port, "count_over_time(up{job=\"fleet\"}[5m])"));
    for (const Station& s : stations)
        kvserver_cpu += run_seconds(s.kvserver->pid());
    const double kvpage_s = cpu_seconds(lighttpd_pid, true) - kvpage_cpu;
    const double lighttpd_s = run_seconds(lighttpd_pid) - lighttpd_cpu;
    const nlohmann::json durations = query(port, "scrape_duration_seconds{job=\"fleet\"}[5m]");
    const std::vector<double> up = values(query(port, "min_over_time(up{job=\"fleet\"}[5m])"));
    const std::vector<double> scraped = values(query(port, "avg_over_time(scrape_samples_scraped{job=\"fleet\"}[5m])"));
    if (!prometheus->running() || counts.size() != stations.size() || appended_before < 0 || appended_after < 0) {
        const std::string log = test::read_whole_file(folder + "/stderr.log");
        return not_measured(measure, format("%zu of %zu targets scraped", counts.size(), stations.size()) +
                                         (log.empty() ? "" : "; " + log.substr(0, 120)));
    }
    prometheus->stop();
    std::vector<double> seconds;
    for (const auto& series : durations) {
        for (const auto& point : series["values"])
            seconds.push_back(std::stod(point[1].get<std::string>()));
    }
    const double scrapes = [&] {
        double sum = 0;
        for (const double c : counts)
            sum += c;
        return sum;
    }();
    const double fewest = *std::min_element(counts.begin(), counts.end());
    const auto all_up = std::count(up.begin(), up.end(), 1.0);
    row(measure, format("%.0f scrapes, %.0f at least of each target", scrapes, fewest), ">= 4 each", fewest >= 4);
    row("  targets up at every scrape", format("%ld/%zu", static_cast<long>(all_up), stations.size()),
        format("%zu/%zu", stations.size(), stations.size()), static_cast<std::size_t>(all_up) == stations.size());
    const double slowest = seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end());
    const double middle = median(seconds);
    row("  scrape duration, every scrape", format("median %.0f ms, slowest %.0f ms", middle * 1e3, slowest * 1e3),
        format("< %.0f / 2000 ms", (SWEEP_FLOOR_S + 0.1) * 1e3),
        !seconds.empty() && middle < SWEEP_FLOOR_S + 0.1 && slowest < 2.0);
    double per_scrape = 0;
    for (const double s : scraped)
        per_scrape += s;
    per_scrape /= std::max<std::size_t>(scraped.size(), 1);
    const double expected = static_cast<double>(stations.size()) * SCRAPE_SERIES / SCRAPE_INTERVAL_S;
    const double rate = (appended_after - appended_before) / window_s;
    row("  samples ingested a second",
        format("%.1f (%.0f a scrape from kvpage, over %.0f s)", rate, per_scrape, window_s),
        format("%.1f +-10%%", expected), rate > 0.9 * expected && rate < 1.1 * expected);
    const double kvserver_ms = kvserver_cpu * 1e3 / scrapes, kvpage_ms = kvpage_s * 1e3 / scrapes;
    row("  station CPU per scrape, kvpage + kvserver",
        format("%.2f ms (kvpage %.2f, kvserver %.2f)", kvpage_ms + kvserver_ms, kvpage_ms, kvserver_ms), "< 20 ms",
        kvpage_ms + kvserver_ms < 20);
    const long web_kib = test::process_memory(lighttpd_pid).value_or(test::MemoryFigures{}).rss_kib;
    row(format("  lighttpd, %zu stations' sockets", stations.size()),
        format("%.2f ms CPU per scrape, %.2f MiB RSS", lighttpd_s * 1e3 / scrapes, static_cast<double>(web_kib) / 1024),
        "-", std::nullopt);
}

// One kvmqtt a station publishing every MQTT_INTERVAL_S to the broker, while
// a subscriber counts; the window starts after MQTT_WARM_UP.
void mqtt_phase(const std::string& folder, std::vector<Station>& stations, test::MosquittoBroker& broker)
{
    const std::string measure =
        format("fleet: %zu kvmqtt, a cycle every %d s, %d s", stations.size(), MQTT_INTERVAL_S, MQTT_WINDOW_S);
    if (!fs::is_regular_file(test::bin_dir() + "/kvmqtt"))
        return not_measured(measure, "kvmqtt is not built");
    test::TestSubscriber subscriber(broker.port());
    if (!subscriber.subscribed())
        return not_measured(measure, "no subscriber: " + broker.problem());
    for (Station& s : stations) {
        test::ChildCommand command{
            {test::bin_dir() + "/kvmqtt", "-config", s.config}, test::current_environment(), "", ""};
        test::set_env_entry(command.env, "KELVARA_CONFIG", s.config);
        s.kvmqtt = std::make_unique<test::BackgroundChild>(command, s.folder + "/kvmqtt.out", s.folder + "/kvmqtt.err");
        note_pid(s.kvmqtt->pid());
    }
    std::this_thread::sleep_for(MQTT_WARM_UP);
    const auto is_state = [](const std::string& topic) {
        return topic.size() > 6 && topic.compare(topic.size() - 6, 6, "/state") == 0;
    };
    std::vector<double> cpu_before;
    cpu_before.reserve(stations.size());
    for (const Station& s : stations)
        cpu_before.push_back(run_seconds(s.kvmqtt->pid()));
    const std::size_t first = subscriber.received().size();
    const auto window_start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(MQTT_WINDOW_S));
    std::vector<double> cpu_after;
    cpu_after.reserve(stations.size());
    for (const Station& s : stations)
        cpu_after.push_back(run_seconds(s.kvmqtt->pid()));
    const std::vector<test::Received> in_window = subscriber.received();
    const double window_s = std::chrono::duration<double>(Clock::now() - window_start).count();
    bool all_running = true;
    for (Station& s : stations) {
        all_running = all_running && s.kvmqtt->running();
        ::kill(s.kvmqtt->pid(), SIGTERM);  // all at once; each is reaped below
    }
    // States of a cycle under way at the stop still come.
    std::this_thread::sleep_for(1s);
    for (Station& s : stations)
        s.kvmqtt->stop();
    std::this_thread::sleep_for(500ms);
    const std::vector<test::Received> all = subscriber.received();
    if (!all_running)
        return not_measured(measure, "a kvmqtt stopped; see its kvmqtt.err");
    // Per station: states of each sensor over the whole run, and cycles in
    // the window (states of its sensor 1).
    std::map<std::string, std::array<long, SENSORS>> per_sensor;
    std::map<std::string, long> window_cycles;
    long window_states = 0, unavailable = 0, unavailable_in_window = 0;
    std::vector<std::string> unavailable_at;  // the stations that said -30
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string& topic = all[i].topic;  // kelvara/<station>/sensor<N>/state
        if (!is_state(topic))
            continue;
        const std::size_t station_end = topic.find('/', 8), sensor_at = topic.find("/sensor");
        if (station_end == std::string::npos || sensor_at == std::string::npos)
            continue;
        const std::string station = topic.substr(8, station_end - 8);
        const long sensor = std::strtol(topic.c_str() + sensor_at + 7, nullptr, 10);
        if (sensor < 1 || sensor > SENSORS)
            continue;
        ++per_sensor[station][static_cast<std::size_t>(sensor - 1)];
        const bool in_the_window = i >= first && i < in_window.size();
        if (all[i].payload.find("\"status\":-30") != std::string::npos) {
            ++unavailable;
            unavailable_in_window += in_the_window ? 1 : 0;
            if (std::find(unavailable_at.begin(), unavailable_at.end(), station) == unavailable_at.end())
                unavailable_at.push_back(station);
        }
        if (in_the_window) {
            ++window_states;
            if (sensor == 1)
                ++window_cycles[station];
        }
    }
    long lost = 0;
    for (const auto& [station, counts] : per_sensor)
        lost += SENSORS * *std::max_element(counts.begin(), counts.end()) -
                std::accumulate(counts.begin(), counts.end(), 0L);
    std::vector<double> cpu_us;
    for (std::size_t i = 0; i < stations.size(); ++i) {
        const long cycles = window_cycles[stations[i].id];
        if (cycles > 0)
            cpu_us.push_back((cpu_after[i] - cpu_before[i]) * 1e6 / static_cast<double>(cycles));
    }
    const double expected = static_cast<double>(stations.size() * SENSORS) / MQTT_INTERVAL_S;
    const double rate = static_cast<double>(window_states) / window_s;
    row(measure, format("%.1f states/s at the broker (%zu stations heard)", rate, per_sensor.size()),
        format(">= %.0f", 0.98 * expected), rate >= 0.98 * expected && per_sensor.size() == stations.size());
    std::string where;
    for (std::size_t i = 0; i < unavailable_at.size() && i < 3; ++i)
        where += (i != 0 ? ", " : "; ") + unavailable_at[i];
    row("  states lost, -30 states",
        format("%ld lost, %ld -30 (%ld in the window)", lost, unavailable, unavailable_in_window) + where, "0, 0",
        lost == 0 && unavailable == 0);
    if (!unavailable_at.empty()) {
        // What that kvmqtt logged: why kvserver's reply did not come.
        std::istringstream log(test::read_whole_file(folder + "/" + unavailable_at[0] + "/kvmqtt.err"));
        std::string line, said;
        while (std::getline(log, line) && said.size() < 300)
            said += (said.empty() ? "" : " | ") + line;
        row("    " + unavailable_at[0] + "'s kvmqtt logged", said.substr(0, 300), "-", std::nullopt);
    }
    const double most = cpu_us.empty() ? 0 : *std::max_element(cpu_us.begin(), cpu_us.end());
    row("  kvmqtt CPU per publish cycle (8 states)", format("median %.0f us, most %.0f us", median(cpu_us), most),
        "median < 1 ms", !cpu_us.empty() && median(cpu_us) < 1000 && cpu_us.size() == stations.size());
}

}  // namespace

void fleet_run(const std::string& bin, const std::string& temp)
{
    rows.clear();
    forget_pids();
    const std::string lighttpd = test::find_program("lighttpd", {"/usr/sbin/lighttpd", "/usr/bin/lighttpd"});
    const std::string measure = format("fleet: %d stations on 127.0.0.%d..%d", FLEET_STATIONS, FIRST_ADDRESS,
                                       FIRST_ADDRESS + FLEET_STATIONS - 1);
    if (lighttpd.empty() || test::mosquitto_program().empty())
        return not_measured(measure, "lighttpd or mosquitto is not installed");
    previous_int = std::signal(SIGINT, on_signal);
    previous_term = std::signal(SIGTERM, on_signal);
    const test::ScopedEnv from("KELVARA_BIN", bin);
    const std::string folder = temp + "/fleet";
    fs::create_directories(folder + "/broker");
    // lighttpd's user reaches the page and the station files through here.
    std::error_code ignored;
    fs::permissions(temp, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec, ignored);
    {
        test::MosquittoBroker broker(folder + "/broker", test::MosquittoBroker::Access::anonymous);
        if (broker.ready())
            note_pid(process_naming(folder + "/broker/mosquitto.conf"));
        std::vector<Station> stations(FLEET_STATIONS);
        const auto started = Clock::now();
        bool all_started = broker.ready();
        for (int i = 0; i < FLEET_STATIONS && all_started; ++i) {
            Station& s = stations[static_cast<std::size_t>(i)];
            s.number = FIRST_ADDRESS + i;
            s.address = "127.0.0." + std::to_string(s.number);
            s.id = "station-" + std::to_string(s.number);
            s.folder = folder + "/" + s.id;
            s.config = s.folder + "/kelvara.toml";
            fs::create_directories(s.folder + "/locks");
            const std::string bus = write_station(s);
            // Its simulated port's lock in a folder of its own.
            const test::ScopedEnv locks("TMPDIR", s.folder + "/locks"), config("KELVARA_CONFIG", s.config);
            s.kvserver = std::make_unique<test::KvserverProcess>(
                bus, std::vector<std::string>{"-bind", s.address, "-config", s.config}, s.folder + "/kvserver.err");
            note_pid(s.kvserver->pid());
            all_started = s.kvserver->started();
            if (all_started)
                add_listening(s, broker.port());
        }
        try {
            if (!all_started) {
                not_measured(measure, broker.ready() ? "a kvserver did not start" : broker.problem());
            }
            else {
                const double start_s = std::chrono::duration<double>(Clock::now() - started).count();
                row(measure, format("%d kvservers started in %.1f s", FLEET_STATIONS, start_s), "-", std::nullopt);
                int web_port = 0;
                std::string problem;
                auto web = start_web(lighttpd, folder + "/web", stations, web_port, problem);
                if (web)
                    note_pid(web->pid());
                if (web_port <= 0) {
                    not_measured("fleet: lighttpd", problem.substr(0, 120));
                }
                else {
                    std::cerr << "kvbench: fleet: Prometheus scrapes " << FLEET_STATIONS << " stations\n";
                    scrape_phase(folder + "/prometheus", stations, web_port, web->pid());
                    web->stop();
                    std::cerr << "kvbench: fleet: " << FLEET_STATIONS << " kvmqtt publish\n";
                    mqtt_phase(folder, stations, broker);
                }
            }
        }
        catch (const std::exception& error) {  // an answer of Prometheus not as expected, say
            not_measured("fleet", error.what());
        }
        for (Station& s : stations) {
            if (s.kvserver && s.kvserver->pid() > 0)
                ::kill(s.kvserver->pid(), SIGTERM);  // all at once; each is reaped below
        }
    }
    forget_pids();
    std::signal(SIGINT, previous_int);
    std::signal(SIGTERM, previous_term);
}

std::vector<FleetRow> fleet_rows()
{
    return rows;
}

}  // namespace kelvara::bench
