// kvbench: times the sensor sweep and the programs on simulated buses and
// prints one table; it asserts nothing. Google Benchmark's own options
// (--benchmark_filter, ...) are taken first, then --bin DIR and --runs N.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/line_ops.h"
#include "common/decimal.h"
#include "net/temp_records.h"
#include "sensorbus/sensor_sweep.h"
#include "sensorbus/ds1621_sensor.h"
#include "sensorbus/line_access.h"
#include "tests/support/child_process.h"
#include "tests/support/datagram_bytes.h"

namespace kelvara::bench {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::BackgroundChild;
using test::ChildCommand;
using test::ChildResult;

constexpr char BUS[] = "sim:21.5,22,22.5,23,23.5,24,24.5,25";  // a chip at every sensor
constexpr char FIRST_READING[] = "21.5";
constexpr char MIXED_BUS[] = "sim:21.5,19,-,23.5";  // with empty slots
constexpr int PLAIN_PORT = 1;    // BUS, as the programs see it
constexpr int COUNTED_PORT = 2;  // BUS behind the line counter
constexpr int MIXED_PORT = 3;    // MIXED_BUS behind the line counter
constexpr int SLEPT_RUNS = 7;    // sweeps with their pauses slept
constexpr int FAST_RUNS = 49;    // every other timing, pauses skipped (--runs)
constexpr int MEMORY_REQUESTS = 10000;
constexpr int FIRST_REQUESTS = 100;
constexpr int AT_ONCE = 100;  // clients, one request each
constexpr int QUEUED = 256;   // requests ahead of the newcomer
constexpr long MEMORY_GOAL_KIB = 4 * 1024;
constexpr long FLAT_KIB = 8;  // growth of two pages at most
constexpr double FLOOR_MS = SWEEP_FLOOR_MS;
constexpr auto RUN_LIMIT = 10s;
constexpr auto REPLY_LIMIT = 250ms;  // a sweep with its pauses skipped takes well under 1 ms
constexpr auto SLEPT_REPLY_LIMIT = 2s;
constexpr auto BURST_LIMIT = 10s;  // for every reply of a burst, a dozen sweeps or more

struct Setup {
    std::string bin;
    std::string temp;  // private TMPDIR: the simulated ports' locks live there
    int runs = FAST_RUNS;
    int server_port = -1;  // pauses skipped
    int slept_port = -1;   // pauses slept
};
Setup setup;

// The benchmark results by name: median and fastest run in seconds, the
// counters of the median, or why nothing was measured.
struct Result {
    bool measured = false;
    double median = 0.0;
    double fastest = 0.0;
    std::map<std::string, double> counters;
};
std::map<std::string, Result> results;
std::map<std::string, std::string> failures;

volatile std::sig_atomic_t server_pids[2] = {0, 0};  // pauses skipped, slept

// The probe's clock: CLOCK_MONOTONIC, as steady_clock is on Linux.
long long now_ns() { return std::chrono::nanoseconds(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void fail(benchmark::State& state, const std::string& name, const std::string& why)
{
    failures[name] = why;
    state.SkipWithError(why.c_str());
}

// ---- sweeps in this process ----

long pauses_ms = 0;
void add_pause(int milliseconds) { pauses_ms += milliseconds; }

// While alive, the bus's pauses are added up instead of slept.
struct PausesSummed {
    SleepHook previous = set_sleep_hook(add_pause);
    ~PausesSummed() { set_sleep_hook(previous); }
};

bool sweep(int port, bool all_present)
{
    const SweepResult result = sweep_sensors(port, 1, SENSOR_COUNT);
    benchmark::DoNotOptimize(result);
    return !all_present || std::all_of(result.status.begin(), result.status.end(), [](int s) { return s == 0; });
}

void timed_sweeps(benchmark::State& state, const std::string& name)
{
    pauses_ms = 0;
    for (auto _ : state) {
        if (!sweep(PLAIN_PORT, true))
            return fail(state, name, "a sensor did not read");
    }
    state.counters["pauses_ms"] = static_cast<double>(pauses_ms);
}

void line_ops(benchmark::State& state, const std::string& name, int port, const char* bus)
{
    CountingLines lines;
    PausesSummed summed;
    for (auto _ : state)
        sweep(port, false);
    state.counters["counted"] = static_cast<double>(lines.line_ops());
    if (const auto prescribed = prescribed_line_ops(bus, 1, SENSOR_COUNT))
        state.counters["prescribed"] = static_cast<double>(*prescribed);
    else
        fail(state, name, "no prescribed count for this bus");
}

// ---- the programs, with the probe preloaded ----

std::string probe_file() { return setup.temp + "/probe"; }

// The last value of each key the probe wrote to path.
std::map<std::string, long long> read_probe(const std::string& path)
{
    std::map<std::string, long long> values;
    std::ifstream file(path);
    std::string key;
    for (long long value = 0; file >> key >> value;)
        values[key] = value;
    return values;
}

// Our environment (ports, TMPDIR), the probe preloaded and writing to path.
std::vector<std::string> program_env(const std::string& path, const std::vector<std::string>& extra = {})
{
    std::vector<std::string> env = test::current_environment();
    test::set_env_entry(env, "LD_PRELOAD", KVBENCH_PROBE_LIBRARY);
    test::set_env_entry(env, "KVBENCH_PROBE_FILE", path);
    for (const std::string& entry : extra) {
        const auto equals = entry.find('=');
        test::set_env_entry(env, entry.substr(0, equals), entry.substr(equals + 1));
    }
    return env;
}

// Runs the program once an iteration: it must exit with 0, print expect and
// not print bad. The time is the probe's "round_trip" when it noted one, else
// from just before the start to the probe's "exit".
void program_runs(benchmark::State& state, const std::string& name, const ChildCommand& command,
                  const char* expect, const char* bad)
{
    double peak_kib = 0;
    for (auto _ : state) {
        std::remove(probe_file().c_str());
        const long long began = now_ns();
        const ChildResult run = test::run_child(command, RUN_LIMIT);
        auto probe = read_probe(probe_file());
        if (run.exit_status != 0 || run.out.find(expect) == std::string::npos ||
            run.out.find(bad) != std::string::npos || probe.count("exit") == 0)
            return fail(state, name, command.argv[0] + " failed: " + run.err);
        const long long ns = probe.count("round_trip") != 0 ? probe["round_trip"] : probe["exit"] - began;
        state.SetIterationTime(static_cast<double>(ns) * 1e-9);
        peak_kib = std::max(peak_kib, static_cast<double>(probe["peak"]));
    }
    state.counters["peak_kib"] = peak_kib;
}

// extra: more environment, such as THERM_SERVER or KVBENCH_PAUSES_SLEPT.
void kvpage(benchmark::State& state, const std::string& name, bool with_template,
            std::vector<std::string> extra = {})
{
    for (const char* entry : {"REQUEST_METHOD=GET", "QUERY_STRING=what=1-8&format=html"})
        extra.emplace_back(entry);
    extra.push_back("THERM_PORT=" + std::to_string(PLAIN_PORT));
    const ChildCommand command{{setup.bin + "/kvpage"}, program_env(probe_file(), extra),
                               with_template ? setup.bin : setup.temp + "/no-template", {}};
    program_runs(state, name, command, FIRST_READING, "Er-");  // a failed reading shows as "Er-12"
}

void kvquery(benchmark::State& state, const std::string& name)
{
    const ChildCommand command{
        {setup.bin + "/kvquery", "-port", std::to_string(setup.server_port), "-what", "1-8"},
        program_env(probe_file(), {"KVBENCH_ROUND_TRIP=1"}), {}, {}};
    program_runs(state, name, command, "Result: 0 ", "Error");
}

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// A datagram socket on the loopback interface, connected to port.
int connected_socket(int port)
{
    int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in server = loopback(port);
    if (sock >= 0 && ::connect(sock, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        ::close(sock);
        sock = -1;
    }
    return sock;
}

bool send_request(int sock, const std::uint8_t (&request)[REQUEST_SIZE])
{
    return ::send(sock, request, REQUEST_SIZE, 0) == static_cast<ssize_t>(REQUEST_SIZE);
}

// Sends a request that reads the sensors; true when its reply came within
// limit. Replies to refused requests sent before it are passed over.
bool ask(int sock, const std::uint8_t (&request)[REQUEST_SIZE], std::chrono::milliseconds limit = REPLY_LIMIT)
{
    const long long deadline = now_ns() + std::chrono::nanoseconds(limit).count();
    std::uint8_t reply[REPLY_SIZE];
    for (long long left = send_request(sock, request) ? limit.count() * 1000000LL : 0; left > 0;
         left = deadline - now_ns()) {
        pollfd watch{sock, POLLIN, 0};
        if (::poll(&watch, 1, static_cast<int>(left / 1000000 + 1)) != 1)
            return false;
        if (::recv(sock, reply, REPLY_SIZE, MSG_DONTWAIT) == static_cast<ssize_t>(REPLY_SIZE) && reply[0] == 0)
            return true;
    }
    return false;
}

struct RequestKind {
    bool mean;
    int first, last;
    bool bad_magic;
};
// The memory run's requests, in turn: every kind the server answers. The
// refused ones (bad magic, bad range) are soon over their source's limit and
// no longer answered; the first and the last kind read the sensors.
constexpr RequestKind REQUEST_KINDS[] = {
    {false, 1, 8, false}, {false, 1, 8, true}, {false, 5, 2, false}, {false, 3, 3, false}, {true, 1, 8, false}};
bool refused(const RequestKind& kind) { return kind.bad_magic || kind.first > kind.last; }
// The clients at once: readings and means over mixed ranges.
constexpr RequestKind AT_ONCE_KINDS[] = {{false, 1, 8, false}, {false, 2, 5, false}, {false, 8, 8, false},
                                         {true, 1, 8, false},  {true, 2, 5, false},  {true, 8, 8, false}};

void encode(const RequestKind& kind, std::uint8_t (&request)[REQUEST_SIZE])
{
    encode_request(make_request(kind.mean, kind.first, kind.last), request);
    if (kind.bad_magic)
        request[0] = 'X';
}

void mixed_request(int number, std::uint8_t (&request)[REQUEST_SIZE]) { encode(REQUEST_KINDS[number % 5], request); }

// The reply to a valid request on BUS, from its readings (21.5 C at sensor 1,
// 0.5 C more at each next one; a word is 1/256 C) and written out by the
// tests' own datagram builder, not the server's encoder.
test::Bytes expected_reply(const RequestKind& kind)
{
    std::array<std::int16_t, SENSOR_COUNT> words{};
    int sum = 0;
    for (int sensor = kind.first; sensor <= kind.last; ++sensor)
        sum += words[static_cast<std::size_t>(sensor - 1)] = static_cast<std::int16_t>(5504 + 128 * (sensor - 1));
    if (kind.mean)
        words[0] = static_cast<std::int16_t>(sum / (kind.last - kind.first + 1));
    return test::ok_reply(words, {});
}

// Replies awaited on one socket: how many, what each must be, and what came.
struct Awaited {
    int sock;
    int expected;
    test::Bytes reply;
    int answered = 0;
    int right = 0;
    long long last_ns = 0;  // when the last reply came
};

// Reads replies on every socket until each has its expected number or until
// limit has passed.
void await_replies(std::vector<Awaited>& awaited, std::chrono::milliseconds limit)
{
    const long long deadline = now_ns() + std::chrono::nanoseconds(limit).count();
    std::vector<pollfd> watch;
    for (const Awaited& a : awaited)
        watch.push_back({a.answered < a.expected ? a.sock : -1, POLLIN, 0});
    for (long long left = deadline - now_ns(); left > 0; left = deadline - now_ns()) {
        if (std::all_of(watch.begin(), watch.end(), [](const pollfd& w) { return w.fd < 0; }) ||
            ::poll(watch.data(), watch.size(), static_cast<int>(left / 1000000 + 1)) < 0)
            return;
        for (std::size_t i = 0; i < watch.size(); ++i) {
            Awaited& a = awaited[i];
            std::uint8_t reply[REPLY_SIZE + 1];
            for (ssize_t got = 0; watch[i].fd >= 0 && (got = ::recv(a.sock, reply, sizeof reply, MSG_DONTWAIT)) >= 0;) {
                a.last_ns = now_ns();
                a.right += test::Bytes(reply, reply + got) == a.reply ? 1 : 0;
                if (++a.answered == a.expected)
                    watch[i].fd = -1;
            }
        }
    }
}

int free_udp_port()
{
    const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    int port = -1;
    if (::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(sock);
    return port;
}

// kvserver on a free loopback port, answering, its pauses skipped or slept.
// Both sweep BUS on one port lock, and only one is ever asked at a time.
// Another program may take the port between our look and the server's bind,
// hence a few attempts.
std::unique_ptr<BackgroundChild> start_server(bool pauses_slept, int& port)
{
    const std::string name = pauses_slept ? "/slept-server" : "/server";
    std::uint8_t request[REQUEST_SIZE];
    mixed_request(0, request);
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = free_udp_port();
        const ChildCommand command{
            {setup.bin + "/kvserver", "-port", std::to_string(port), "-com", std::to_string(PLAIN_PORT)},
            program_env(setup.temp + name + "-probe", pauses_slept ? std::vector<std::string>{"KVBENCH_PAUSES_SLEPT=1"}
                                                                  : std::vector<std::string>{}),
            {},
            {}};
        auto server =
            std::make_unique<BackgroundChild>(command, setup.temp + name + ".out", setup.temp + name + ".err");
        server_pids[pauses_slept ? 1 : 0] = static_cast<std::sig_atomic_t>(server->pid());
        const int sock = connected_socket(port);
        bool answered = false;
        for (int i = 0; i < 20 && !answered && server->running(); ++i) {
            answered = ask(sock, request, pauses_slept ? SLEPT_REPLY_LIMIT : REPLY_LIMIT);
            if (!answered)
                ::usleep(50000);  // refused: not bound yet
        }
        ::close(sock);
        if (answered)
            return server;
    }
    return nullptr;
}

// A figure in KiB from /proc/PID/status, such as "VmRSS:".
long status_kib(long long pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string key; status >> key;) {
        long kib = 0;
        if (key == field && status >> kib)
            return kib;
    }
    return 0;
}

// A killed bench takes its servers with it.
void on_signal(int signal)
{
    for (const std::sig_atomic_t pid : server_pids) {
        if (pid > 0)
            ::kill(pid, SIGKILL);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// ---- many requests at once to the kvserver whose pauses are slept ----

// Sockets connected to the slept server, the first with a receive buffer big
// enough for the replies to a whole burst; all closed on destruction. None
// when that server did not start.
struct Clients {
    std::vector<int> socks;
    explicit Clients(int count)
    {
        for (int i = 0; i < count && setup.slept_port > 0; ++i)
            socks.push_back(connected_socket(setup.slept_port));
        const int big = 1 << 20;
        if (ok())
            ::setsockopt(socks[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    }
    ~Clients()
    {
        for (int sock : socks) {
            if (sock >= 0)
                ::close(sock);
        }
    }
    bool ok() const { return !socks.empty() && std::all_of(socks.begin(), socks.end(), [](int s) { return s >= 0; }); }
};

// AT_ONCE clients send one request each, mixed kinds, as fast as they can.
void at_once(benchmark::State& state, const std::string& name)
{
    const Clients clients(AT_ONCE);
    std::vector<Awaited> awaited;
    for (auto _ : state) {
        if (!clients.ok())
            return fail(state, name, "no socket, or kvserver did not answer");
        std::uint8_t request[REQUEST_SIZE];
        const long long start = now_ns();
        for (int i = 0; i < AT_ONCE; ++i) {
            const RequestKind& kind = AT_ONCE_KINDS[i % std::size(AT_ONCE_KINDS)];
            encode(kind, request);
            awaited.push_back({clients.socks[static_cast<std::size_t>(i)], 1, expected_reply(kind)});
            if (!send_request(awaited.back().sock, request))
                return fail(state, name, "a request was not sent");
        }
        await_replies(awaited, BURST_LIMIT);
        long long last = start;
        for (const Awaited& a : awaited) {
            state.counters["right"] += a.right;
            last = std::max(last, a.last_ns);
        }
        state.counters["last_ms"] = static_cast<double>(last - start) * 1e-6;
    }
}

// QUEUED requests in one burst from one socket, then one from another.
void newcomer(benchmark::State& state, const std::string& name)
{
    const Clients clients(2);
    for (auto _ : state) {
        if (!clients.ok())
            return fail(state, name, "no socket, or kvserver did not answer");
        std::uint8_t request[REQUEST_SIZE];
        encode(REQUEST_KINDS[0], request);
        for (int i = 0; i < QUEUED; ++i) {
            if (!send_request(clients.socks[0], request))
                return fail(state, name, "a request was not sent");
        }
        std::vector<Awaited> awaited{{clients.socks[0], QUEUED, expected_reply(REQUEST_KINDS[0])},
                                     {clients.socks[1], 1, expected_reply(AT_ONCE_KINDS[4])}};
        encode(AT_ONCE_KINDS[4], request);
        const long long start = now_ns();
        if (!send_request(clients.socks[1], request))
            return fail(state, name, "the newcomer's request was not sent");
        await_replies(awaited, BURST_LIMIT);
        // Lost when the burst overflowed the server's queue.
        state.counters["newcomer_ms"] =
            awaited[1].right == 1 ? static_cast<double>(awaited[1].last_ns - start) * 1e-6 : -1.0;
        state.counters["right"] = awaited[0].right;
    }
}

// ---- the table ----

class Collector final : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0)
                continue;
            Result& r = results[run.run_name.function_name];
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
                r.measured = true;
                r.median = seconds;
                if (run.run_type == Run::RT_Iteration)
                    r.fastest = seconds;
                for (const auto& [key, counter] : run.counters)
                    r.counters[key] = counter.value;
            } else if (run.aggregate_name == "fastest") {
                r.fastest = seconds;
            }
        }
    }
};

template <typename... Args>
std::string format(const char* pattern, Args... args)
{
    char text[160];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

struct Row {
    std::string measure, value, goal, met;
};

const char* verdict(bool met) { return met ? "yes" : "NO"; }
std::string mib(double kib) { return format("%.2f MiB", kib / 1024.0); }

// The result of a benchmark that ran cleanly; otherwise a row saying why not.
Result* measured(const std::string& name, const Row& row, std::vector<Row>& rows)
{
    const auto found = results.find(name);
    if (failures.count(name) == 0 && found != results.end() && found->second.measured)
        return &found->second;
    rows.push_back({row.measure, "not measured: " + (failures.count(name) ? failures[name] : "not run"), row.goal, "?"});
    return nullptr;
}

// A program's own time: its fastest run less the fastest sweep (a shared
// machine only ever adds to a time), the medians beside it.
void overhead_row(std::vector<Row>& rows, const char* name, const char* measure, double goal_ms)
{
    const Row row{measure, "", format("< %.0f ms", goal_ms), ""};
    Result* sweep = measured("fast_sweep", row, rows);
    Result* run = sweep != nullptr ? measured(name, row, rows) : nullptr;
    if (run == nullptr)
        return;
    const double best = (run->fastest - sweep->fastest) * 1e3;
    rows.push_back({measure, format("%.3f ms (median %.3f)", best, (run->median - sweep->median) * 1e3), row.goal,
                    verdict(best < goal_ms)});
}

std::vector<Row> build_rows(long server_first_kib, long server_all_kib)
{
    std::vector<Row> rows;
    Row row{"sweep 1-8 wall time / floor", "", "< 1.01", ""};
    if (Result* r = measured("sweep", row, rows)) {
        const double ratio = r->median * 1e3 / FLOOR_MS;
        rows.push_back({row.measure, format("%.4f (%.1f ms / %.0f ms)", ratio, r->median * 1e3, FLOOR_MS), row.goal,
                        verdict(ratio < 1.01)});
    }
    row = {"sweep 1-8, pauses summed not slept", "", format("%.0f ms asked", FLOOR_MS), ""};
    if (Result* r = measured("fast_sweep", row, rows)) {
        const double pauses = r->counters["pauses_ms"];
        rows.push_back({row.measure,
                        format("%.3f ms (median %.3f), %.0f ms asked", r->fastest * 1e3, r->median * 1e3, pauses),
                        row.goal, verdict(pauses == FLOOR_MS)});
    }
    for (const auto& [name, measure] : {std::pair<const char*, std::string>{"line_ops", "line ops per sweep 1-8, counted / prescribed"},
                                        {"mixed_line_ops", std::string("  the same on ") + MIXED_BUS}}) {
        if (Result* r = measured(name, {measure, "", "equal", ""}, rows))
            rows.push_back({measure, format("%.0f / %.0f", r->counters["counted"], r->counters["prescribed"]), "equal",
                            verdict(r->counters["counted"] == r->counters["prescribed"])});
    }
    overhead_row(rows, "kvquery", "kvquery round trip 1-8 minus sweep", 1);
    overhead_row(rows, "kvpage/template", "kvpage run 1-8 minus sweep, template", 5);
    overhead_row(rows, "kvpage/builtin", "kvpage run 1-8 minus sweep, built-in page", 5);

    row = {format("%d requests at once, mixed ranges and means", AT_ONCE), "", "<= 2.5 floors", ""};
    if (Result* r = measured("at_once", row, rows)) {
        const double floors = r->counters["last_ms"] / FLOOR_MS;
        rows.push_back({row.measure,
                        format("%.0f/%d right, last %.2f s (%.2f floors)", r->counters["right"], AT_ONCE,
                               r->counters["last_ms"] * 1e-3, floors),
                        row.goal, verdict(r->counters["right"] == AT_ONCE && floors <= 2.5)});
    }
    row = {format("a newcomer behind %d queued requests", QUEUED), "", "<= 3 floors", ""};
    if (Result* r = measured("newcomer", row, rows)) {
        const double floors = r->counters["newcomer_ms"] / FLOOR_MS;
        const std::string burst = format("%.0f/%d right", r->counters["right"], QUEUED);
        rows.push_back({row.measure,
                        floors < 0 ? "no right answer; " + burst
                                   : format("%.2f s (%.2f floors); ", floors * FLOOR_MS * 1e-3, floors) + burst,
                        row.goal, verdict(floors >= 0 && floors <= 3 && r->counters["right"] == QUEUED)});
    }
    row = {"kvpage 1-8 through an idle kvserver", "", "direct + 2 ms", ""};
    Result* direct = measured("kvpage/slept_direct", row, rows);
    if (Result* through = direct != nullptr ? measured("kvpage/slept_server", row, rows) : nullptr) {
        const double more_ms = (through->median - direct->median) * 1e3;
        rows.push_back({row.measure,
                        format("%+.1f ms (%.1f / %.1f ms direct)", more_ms, through->median * 1e3,
                               direct->median * 1e3),
                        row.goal, verdict(more_ms <= 2)});
    }

    row = {format("kvserver RSS after %d / %d requests", FIRST_REQUESTS, MEMORY_REQUESTS),
           "not measured: kvserver did not answer", format("< %ld MiB, flat", MEMORY_GOAL_KIB / 1024), "?"};
    if (server_first_kib != 0 && server_all_kib != 0)
        row = {row.measure, format("%s / %s (%+ld KiB)", mib(server_first_kib).c_str(), mib(server_all_kib).c_str(),
                                   server_all_kib - server_first_kib),
               row.goal, verdict(server_all_kib < MEMORY_GOAL_KIB && server_all_kib - server_first_kib <= FLAT_KIB)};
    rows.push_back(row);
    row = {"kvpage peak RSS", "", format("< %ld MiB", MEMORY_GOAL_KIB / 1024), ""};
    if (Result* r = measured("kvpage/template", row, rows))
        rows.push_back({row.measure, mib(r->counters["peak_kib"]), row.goal,
                        verdict(r->counters["peak_kib"] < MEMORY_GOAL_KIB)});
    return rows;
}

void print_table(const std::vector<Row>& rows)
{
    utsname system{};
    ::uname(&system);
    std::printf("Kelvara bench: bus %s, medians of %d sweeps with pauses slept, %d runs of the rest with them "
                "skipped; floor %.0f ms\nmachine: %ld CPUs online, %s %s\n\n",
                BUS, SLEPT_RUNS, setup.runs, FLOOR_MS, ::sysconf(_SC_NPROCESSORS_ONLN), system.sysname, system.release);
    const char* line = "%-44s  %-40s  %-14s  %s\n";
    std::printf(line, "measure", "value", "goal", "met");
    std::printf("%s\n", std::string(107, '-').c_str());
    for (const Row& r : rows)
        std::printf(line, r.measure.c_str(), r.value.c_str(), r.goal.c_str(), r.met.c_str());
}

// ---- the run ----

// One sweep or one program run an iteration; the timed ones are repeated,
// and the median and the fastest repetition kept.
void register_benchmarks()
{
    using Body = void (*)(benchmark::State&, const std::string&);
    const auto add = [](const char* name, Body body, int repetitions, bool manual_time) {
        auto* b = benchmark::RegisterBenchmark(name, [name, body](benchmark::State& s) { body(s, name); });
        b->Iterations(1);
        if (repetitions > 1)
            b->Repetitions(repetitions)->ReportAggregatesOnly()->ComputeStatistics(
                "fastest", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
        manual_time ? b->UseManualTime() : b->UseRealTime();
    };
    add("sweep", [](benchmark::State& s, const std::string& n) { timed_sweeps(s, n); }, SLEPT_RUNS, false);
    add("fast_sweep", [](benchmark::State& s, const std::string& n) { PausesSummed summed; timed_sweeps(s, n); },
        setup.runs, false);
    add("line_ops", [](benchmark::State& s, const std::string& n) { line_ops(s, n, COUNTED_PORT, BUS); }, 1, false);
    add("mixed_line_ops", [](benchmark::State& s, const std::string& n) { line_ops(s, n, MIXED_PORT, MIXED_BUS); },
        1, false);
    add("kvpage/template", [](benchmark::State& s, const std::string& n) { kvpage(s, n, true); }, setup.runs, true);
    add("kvpage/builtin", [](benchmark::State& s, const std::string& n) { kvpage(s, n, false); }, setup.runs, true);
    add("kvquery", kvquery, setup.runs, true);
    // Against the kvserver whose pauses are slept, programs included.
    add("kvpage/slept_direct",
        [](benchmark::State& s, const std::string& n) { kvpage(s, n, true, {"KVBENCH_PAUSES_SLEPT=1"}); }, SLEPT_RUNS,
        true);
    add("kvpage/slept_server",
        [](benchmark::State& s, const std::string& n) {
            kvpage(s, n, true,
                   {"KVBENCH_PAUSES_SLEPT=1", "THERM_SERVER=127.0.0.1:" + std::to_string(setup.slept_port)});
        },
        SLEPT_RUNS, true);
    add("at_once", at_once, 1, false);
    add("newcomer", newcomer, 1, false);
}

int run_bench()
{
    for (const char* file : {"kvserver", "kvquery", "kvpage", "skeleton.html"}) {
        if (!fs::is_regular_file(setup.bin + "/" + file)) {
            std::cerr << "kvbench: " << setup.bin << "/" << file << " is missing; build it first\n";
            return 1;
        }
    }
    std::string temp = (fs::temp_directory_path() / "kvbench-XXXXXX").string();
    if (::mkdtemp(temp.data()) == nullptr) {
        std::cerr << "kvbench: no temporary folder\n";
        return 1;
    }
    setup.temp = temp;
    fs::create_directory(temp + "/no-template");
    // Whatever the environment said: no port of this run is ever a device.
    ::setenv("TMPDIR", temp.c_str(), 1);
    ::setenv("KELVARA_COM1", BUS, 1);
    ::setenv("KELVARA_COM2", (std::string(COUNTING_PREFIX) + BUS).c_str(), 1);
    ::setenv("KELVARA_COM3", (std::string(COUNTING_PREFIX) + MIXED_BUS).c_str(), 1);
    ::setenv("KELVARA_COM4", BUS, 1);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);

    std::cerr << "kvbench: kvserver, " << MEMORY_REQUESTS << " requests\n";
    long first_kib = 0;
    long all_kib = 0;
    auto server = start_server(false, setup.server_port);
    std::uint8_t request[REQUEST_SIZE];
    if (server) {
        const int sock = connected_socket(setup.server_port);
        int sent = 1;  // the start-up's request
        // The 100th and the last read the sensors: their replies say that
        // every request before them has been dealt with.
        for (; sent < MEMORY_REQUESTS; ++sent) {
            mixed_request(sent, request);
            if (refused(REQUEST_KINDS[sent % 5]) ? !send_request(sock, request) : !ask(sock, request))
                break;
            if (sent + 1 == FIRST_REQUESTS)
                first_kib = status_kib(server->pid(), "VmRSS:");
        }
        if (sent == MEMORY_REQUESTS && first_kib != 0)
            all_kib = status_kib(server->pid(), "VmRSS:");
        ::close(sock);
    }
    std::cerr << "kvbench: kvserver with its pauses slept\n";
    auto slept_server = start_server(true, setup.slept_port);
    if (!slept_server)
        setup.slept_port = -1;
    std::cerr << "kvbench: sweeps and program runs\n";
    register_benchmarks();
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    server_pids[0] = 0;
    server_pids[1] = 0;
    server.reset();
    slept_server.reset();
    std::error_code ignored;
    fs::remove_all(temp, ignored);
    print_table(build_rows(first_kib, all_kib));
    return 0;
}

}  // namespace

}  // namespace kelvara::bench

int main(int argc, char** argv)
{
    using kelvara::bench::setup;
    benchmark::Initialize(&argc, argv);
    std::error_code error;
    setup.bin = std::filesystem::read_symlink("/proc/self/exe", error).parent_path().string();
    for (int i = 1; i < argc; i += 2) {
        const std::string arg = argv[i];
        if (i + 1 >= argc || (arg != "--bin" && arg != "--runs")) {
            std::cerr << "usage: kvbench [benchmark options] [--bin DIR] [--runs N]\n";
            return 2;
        }
        if (arg == "--bin")
            setup.bin = argv[i + 1];
        else
            setup.runs = std::clamp(kelvara::read_decimal(argv[i + 1]), 3, 1000);
    }
    return kelvara::bench::run_bench();
}
