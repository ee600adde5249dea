// kvbench: times the sensor sweep and the programs on simulated buses and
// prints one table; it asserts nothing. Google Benchmark's own options
// (--benchmark_filter, ...) are taken first, then --bin DIR, --runs N and
// --only ROWS (startup, page_flood, history, fleet: those rows alone, comma-separated).

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/fleet_bench.h"
#include "bench/history_bench.h"
#include "bench/history_rows.h"
#include "bench/line_ops.h"
#include "common/decimal.h"
#include "net/temp_records.h"
#include "sensorbus/bus_timing.h"
#include "sensorbus/bus_clock.h"
#include "sensorbus/line_access.h"
#include "sensorbus/sensor_sweep.h"
#include "sensorbus/sim_i2c.h"
#include "tests/cgi/web_server.h"
#include "tests/mqtt/mosquitto_broker.h"
#include "tests/mqtt/test_subscriber.h"
#include "tests/reliability/proc_files.h"
#include "tests/support/kvserver_process.h"
#include "tests/support/test_env.h"
#include "tests/support/udp_socket.h"

namespace kelvara::bench {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Bytes;
using test::UdpSocket;
using State = benchmark::State;
using ms = std::chrono::milliseconds;

constexpr char BUS[] = "sim:21.5,22,22.5,23,23.5,24,24.5,25";  // a chip at every sensor
constexpr char MIXED_BUS[] = "sim:21.5,19,-,23.5";             // with empty slots
constexpr int PLAIN_PORT = 1;                                  // BUS, as the programs see it
constexpr int SLEPT_RUNS = 7;                                  // sweeps with their pauses slept
constexpr int FAST_RUNS = 49;                                  // every other timing, pauses skipped (--runs)
constexpr int MEMORY_REQUESTS = 10000;
constexpr int FIRST_REQUESTS = 100;
constexpr int AT_ONCE = 100;      // clients, one request each
constexpr int QUEUED = 256;       // requests ahead of the newcomer
constexpr int FLOOD_RATE = 2000;  // valid requests a second from one address
constexpr auto FLOOD_LENGTH = 10s;
constexpr int FLOODED = 20;               // requests from other addresses during the flood
constexpr int HONEST = 20;                // clients of the load rows, 127.0.1.x, a request a second each
constexpr auto LOAD_LENGTH = 5s;          // of each load row's run
constexpr int LOAD_RUNS = 3;              // runs of the load rows and of the requests at once
constexpr int SIMULTANEOUS = 1000;        // requests at once,
constexpr int SIMULTANEOUS_SOURCES = 10;  // from this many addresses
constexpr int MEMORY_SOURCES = 40;        // addresses the memory run's requests come from, in turn
constexpr long MEMORY_GOAL_KIB = 4 * 1024;
constexpr long FLAT_KIB = 8;            // growth of two pages at most
constexpr int MQTT_CYCLES = 1000;       // kvmqtt's publish cycles, eight sensors each
constexpr int MQTT_FIRST_CYCLES = 100;  // where its memory is first taken
constexpr int MQTT_CYCLE_MS = 5;        // in place of its interval
constexpr long MQTT_MEMORY_GOAL_KIB = 8 * 1024;
// kvrecord: a cycle of 8 sensors well under a millisecond of CPU, and the
// history at full default retention small enough for any SD card.
constexpr double HISTORY_CYCLE_GOAL_US = 1000;
constexpr double HISTORY_SIZE_GOAL_MIB = 32;
constexpr double FLOOR_MS = SWEEP_FLOOR_MS;
constexpr auto RUN_LIMIT = 10s;
constexpr auto REPLY_LIMIT = 250ms;  // a sweep with its pauses skipped takes well under 1 ms
constexpr auto SLEPT_REPLY_LIMIT = 2s;
constexpr int STARTUP_RUNS = 200;     // runs of each program in the start-up rows, interleaved
constexpr int PAGE_LOADS_PER_S = 65;  // page loads through lighttpd, while kvmqtt publishes
constexpr auto PAGE_FLOOD_LENGTH = 20s;
constexpr int PAGE_WORKERS = 100;  // loads under way at once, at most
constexpr int PAGE_MQTT_INTERVAL_S = 2;
constexpr long long BURST_LIMIT_NS = 10'000'000'000;  // for every reply of a burst, a dozen sweeps or more

std::string bin, temp;  // temp: private TMPDIR, where the simulated ports' locks live
int runs = FAST_RUNS;
std::set<std::string> only;             // --only: these extra rows alone (startup, page_flood)
int server_port = -1, slept_port = -1;  // the kvservers with pauses skipped, slept
volatile std::sig_atomic_t server_pids[2] = {0, 0};

// The benchmark results by name: median and fastest run in seconds, the
// counters of the median, or why nothing was measured.
struct Result {
    bool measured = false;
    double median = 0.0, fastest = 0.0;
    std::map<std::string, double> counters;
    std::map<std::string, double> least;  // each counter's least over the runs
};
std::map<std::string, Result> results;
std::map<std::string, std::string> failures;
std::string running;  // the benchmark under way

// The probe's clock: CLOCK_MONOTONIC, as steady_clock is on Linux.
long long now_ns()
{
    return std::chrono::nanoseconds(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void fail(State& state, const std::string& why)
{
    failures[running] = why;
    state.SkipWithError(why.c_str());
}

long pauses_ms = 0;

// While alive, the bus's pauses are added up instead of slept.
struct PausesSummed {
    SleepHook previous = set_sleep_hook([](int milliseconds) { pauses_ms += milliseconds; });
    ~PausesSummed() { set_sleep_hook(previous); }
};

bool all_read(const LineDevice& device)
{
    const Readings result = sweep_sensors(device, 1, SENSOR_COUNT);
    benchmark::DoNotOptimize(result);
    return std::all_of(result.status.begin(), result.status.end(), [](int s) { return s == 0; });
}

void all_read_with(const std::string& bus, const SweepOptions& options)
{
    const Readings result = sweep_sensors(LineDevice{bus.c_str()}, 1, SENSOR_COUNT, options);
    benchmark::DoNotOptimize(result);
}

void timed_sweeps(State& state)
{
    pauses_ms = 0;
    for (auto _ : state) {
        if (!all_read(LineDevice{BUS}))
            return fail(state, "a sensor did not read");
    }
    state.counters["pauses_ms"] = static_cast<double>(pauses_ms);
}

constexpr char SLOW_ADAPTER_BUS[] = "sim:21.5,22,22.5,23,23.5,24,24.5,25/call=0.125";  // high-speed USB
constexpr char SLOWER_ADAPTER_BUS[] = "sim:21.5,22,22.5,23,23.5,24,24.5,25/call=1";    // full-speed USB
constexpr char SLOW_CHIPS_BUS[] = "sim:21.5@750,22@750,22.5@750,23@750,23.5@750,24@750,24.5@750,25@750";
constexpr int SLOW_CHIP_MS = 750;
constexpr int ADAPTER_RUNS = 3;  // a sweep of these takes seconds

// Sweeps of 1 to 8 with their pauses slept on a port whose device is bus.
void adapter_sweeps(State& state, const char* bus, SweepOptions options)
{
    for (auto _ : state) {
        const Readings result = sweep_sensors(LineDevice{bus}, 1, SENSOR_COUNT, options);
        benchmark::DoNotOptimize(result);
        if (!std::all_of(result.status.begin(), result.status.end(), [](int s) { return s == 0; })) {
            fail(state, "a sensor did not read");
            break;
        }
    }
}

// The simulated I2C adapter: eight DS1631 at 12 bits, 750 ms a conversion,
// a transfer taking transfer_ms. A sweep there starts, polls and reads each
// chip, one transfer each: its floor is one conversion and those transfers.
constexpr int ONE_SHOT_CHIP_MS = 750;
constexpr int ONE_SHOT_TRANSFERS_PER_CHIP = 3;
std::string one_shot_bus(const char* transfer_ms, const char* tag)
{
    std::string bus = "i2c-sim:";
    for (int n = 1; n <= SENSOR_COUNT; ++n)
        bus +=
            std::string(n > 1 ? "," : "") + "ds1631=" + std::to_string(20 + n) + "@" + std::to_string(ONE_SHOT_CHIP_MS);
    return bus + "/transfer=" + transfer_ms + tag;
}

SweepOptions one_shot_options(ChipMemory& memory)
{
    SweepOptions options;
    options.memory = &memory;
    for (ChipSetting& chip : options.chips)
        chip = ChipSetting{ChipKind::ds1631, 12};
    return options;
}

// Sweeps of 1 to chips with their pauses slept, the program's chip memory
// kept across them (the first, which sets the chips, is not timed).
void one_shot_sweeps(State& state, const char* transfer_ms, int chips)
{
    ChipMemory memory;
    const std::string bus = one_shot_bus(transfer_ms, "");
    const SweepOptions options = one_shot_options(memory);
    sweep_sensors(LineDevice{bus.c_str()}, 1, chips, options);
    for (auto _ : state) {
        const Readings result = sweep_sensors(LineDevice{bus.c_str()}, 1, chips, options);
        benchmark::DoNotOptimize(result);
        for (int n : result.sensors()) {
            if (result.status[Readings::slot(n)] != 0)
                return fail(state, "a sensor did not read");
        }
    }
}

// EEPROM writes of eight chips that hold continuous mode over 100 sweeps of
// one program start, then of the next (pauses summed, not slept).
void eeprom_writes(State& state)
{
    PausesSummed summed;
    const std::string bus = one_shot_bus("0", "/smbus=block");
    const auto writes = [&] {
        long total = 0;
        for (int n = 1; n <= SENSOR_COUNT; ++n) {
            SimI2CChipState chip;
            if (sim_i2c_chip_state(bus.c_str(), n, chip))
                total += chip.eeprom_writes;
        }
        return total;
    };
    for (auto _ : state) {
        for (const char* start : {"first_start", "second_start"}) {
            ChipMemory memory;
            const long before = writes();
            for (int i = 0; i < 100; ++i)
                all_read_with(bus, one_shot_options(memory));
            state.counters[start] = static_cast<double>(writes() - before);
        }
    }
}

// Sweeps of bus behind the line counter.
void line_ops(State& state, const char* bus)
{
    CountingLines lines;
    const std::string counted = std::string(COUNTING_PREFIX) + bus;
    PausesSummed summed;
    for (auto _ : state)
        all_read(LineDevice{counted.c_str(), &lines});
    state.counters["counted"] = static_cast<double>(lines.line_ops());
    if (const auto prescribed = prescribed_line_ops(bus, 1, SENSOR_COUNT))
        state.counters["prescribed"] = static_cast<double>(*prescribed);
    else
        fail(state, "no prescribed count for this bus");
}

// Runs argv once an iteration in cwd, with our environment (ports, TMPDIR),
// the probe and extra ("NAME=value"): it must exit with 0, print expect and
// not print bad. The time is the probe's "round_trip" when it noted one, else
// from just before the start to the probe's "exit".
void program_runs(State& state, std::vector<std::string> argv, const std::string& cwd, std::vector<std::string> extra,
                  const char* expect, const char* bad)
{
    const std::string probe_file = temp + "/probe";
    test::ChildCommand command{std::move(argv), test::current_environment(), cwd, {}};
    extra.insert(extra.begin(), {"LD_PRELOAD=" KVBENCH_PROBE_LIBRARY, "KVBENCH_PROBE_FILE=" + probe_file});
    for (const std::string& entry : extra)
        test::set_env_entry(command.env, entry.substr(0, entry.find('=')), entry.substr(entry.find('=') + 1));
    double peak_kib = 0;
    for (auto _ : state) {
        std::remove(probe_file.c_str());
        const long long began = now_ns();
        const test::ChildResult run = test::run_child(command, RUN_LIMIT);
        std::map<std::string, long long> probe;  // the last value of each key
        std::ifstream file(probe_file);
        std::string key;
        for (long long value = 0; file >> key >> value;)
            probe[key] = value;
        if (run.exit_status != 0 || run.out.find(expect) == std::string::npos ||
            run.out.find(bad) != std::string::npos || probe.count("exit") == 0)
            return fail(state, command.argv[0] + " failed: " + run.err);
        const long long ns = probe.count("round_trip") != 0 ? probe["round_trip"] : probe["exit"] - began;
        state.SetIterationTime(static_cast<double>(ns) * 1e-9);
        peak_kib = std::max(peak_kib, static_cast<double>(probe["peak"]));
    }
    state.counters["peak_kib"] = peak_kib;
}

// extra: more environment, such as THERM_SERVER or KVBENCH_PAUSES_SLEPT.
void kvpage(State& state, bool with_template, std::vector<std::string> extra = {})
{
    extra.insert(extra.end(), {"REQUEST_METHOD=GET", "QUERY_STRING=what=1-8&format=html",
                               "THERM_PORT=" + std::to_string(PLAIN_PORT)});
    program_runs(state, {bin + "/kvpage"}, with_template ? bin : temp + "/no-template", extra, "21.5" /* sensor 1 */,
                 "Er-");  // a failed reading shows as "Er-12"
}

struct RequestKind {
    bool mean;
    std::uint8_t first, last;
    bool bad_magic;
};
// The memory run's requests, in turn: every kind the server answers. The
// refused ones (bad magic, bad range) are soon over their source's limit and
// no longer answered; the first and the last kind read the sensors.
constexpr RequestKind REQUEST_KINDS[] = {
    {false, 1, 8, false}, {false, 1, 8, true}, {false, 5, 2, false}, {false, 3, 3, false}, {true, 1, 8, false}};
bool refused(const RequestKind& kind)
{
    return kind.bad_magic || kind.first > kind.last;
}
// The clients at once: readings and means over mixed ranges.
constexpr RequestKind AT_ONCE_KINDS[] = {{false, 1, 8, false}, {false, 2, 5, false}, {false, 8, 8, false},
                                         {true, 1, 8, false},  {true, 2, 5, false},  {true, 8, 8, false}};

Bytes request(const RequestKind& kind)
{
    Bytes bytes = test::request_bytes(kind.mean ? CMD_MEAN : CMD_READINGS, kind.first, kind.last);
    if (kind.bad_magic)
        bytes[0] = 'X';
    return bytes;
}

// The reply to a valid request on BUS, from its readings (21.5 C at sensor 1,
// 0.5 C more at each next one; a word is 1/256 C) and written out by the
// tests' own datagram builder, not the server's encoder.
Bytes expected_reply(const RequestKind& kind)
{
    std::array<std::int16_t, SENSOR_COUNT> words{};
    int sum = 0;
    for (int sensor = kind.first; sensor <= kind.last; ++sensor)
        sum += words[static_cast<std::size_t>(sensor - 1)] = static_cast<std::int16_t>(5504 + 128 * (sensor - 1));
    if (kind.mean)
        words[0] = static_cast<std::int16_t>(sum / (kind.last - kind.first + 1));
    return test::ok_reply(words, {});
}

ms until(long long deadline_ns)
{
    return ms(std::max(0LL, (deadline_ns - now_ns()) / 1000000));
}

// Sends a request that reads the sensors; true when its reply came within
// limit. Replies to refused requests sent before it are passed over.
bool ask(const UdpSocket& sock, int port, const Bytes& request, ms limit = REPLY_LIMIT)
{
    const long long deadline = now_ns() + std::chrono::nanoseconds(limit).count();
    if (!sock.send(port, request))
        return false;
    while (const auto reply = sock.receive(until(deadline))) {
        if (reply->size() == REPLY_SIZE && (*reply)[0] == 0)
            return true;
    }
    return false;
}

// Up to count replies on sock until the deadline: how many were expected, and
// when the last was read. A reply that comes while another socket is read
// waits in its own; read in turn, the last is read as soon as it comes.
std::pair<int, long long> replies(const UdpSocket& sock, int count, const Bytes& expected, long long deadline)
{
    std::pair<int, long long> got{0, 0};
    for (std::optional<Bytes> reply; count-- > 0 && (reply = sock.receive(until(deadline)));)
        got = {got.first + (*reply == expected ? 1 : 0), now_ns()};
    return got;
}

// kvserver on a free loopback port once it answered a reading, its pauses
// skipped or slept. Both sweep BUS on one port lock; only one is asked at a time.
std::unique_ptr<test::KvserverProcess> start_server(bool pauses_slept)
{
    const std::string name = temp + (pauses_slept ? "/slept-server" : "/server");
    // It starts with this process's environment: the probe's, for a moment.
    const test::ScopedEnv from("KELVARA_BIN", bin), preload("LD_PRELOAD", KVBENCH_PROBE_LIBRARY),
        probe("KVBENCH_PROBE_FILE", name + "-probe"),
        slept("KVBENCH_PAUSES_SLEPT", pauses_slept ? std::optional<std::string>("1") : std::nullopt);
    auto server = std::make_unique<test::KvserverProcess>(
        "", std::vector<std::string>{"-com", std::to_string(PLAIN_PORT)}, name + ".err");
    server_pids[pauses_slept ? 1 : 0] = static_cast<std::sig_atomic_t>(server->pid());
    const UdpSocket sock;
    const bool answered = server->started() && ask(sock, server->port(), request(REQUEST_KINDS[0]),
                                                   pauses_slept ? SLEPT_REPLY_LIMIT : REPLY_LIMIT);
    return answered ? std::move(server) : nullptr;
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

// AT_ONCE clients send one request each, mixed kinds, as fast as they can.
void at_once(State& state)
{
    const std::array<UdpSocket, AT_ONCE> clients;
    const auto kind = [](std::size_t i) { return AT_ONCE_KINDS[i % std::size(AT_ONCE_KINDS)]; };
    for (auto _ : state) {
        if (slept_port <= 0 || !std::all_of(clients.begin(), clients.end(), [](auto& c) { return c.ok(); }))
            return fail(state, "no socket, or kvserver did not answer");
        const long long start = now_ns();
        for (std::size_t i = 0; i < AT_ONCE; ++i) {
            if (!clients[i].send(slept_port, request(kind(i))))
                return fail(state, "a request was not sent");
        }
        long long last = start;
        const long long deadline = now_ns() + BURST_LIMIT_NS;
        for (std::size_t i = 0; i < AT_ONCE; ++i) {
            const auto [right, at] = replies(clients[i], 1, expected_reply(kind(i)), deadline);
            state.counters["right"] += right;
            last = std::max(last, at);
        }
        state.counters["last_ms"] = static_cast<double>(last - start) * 1e-6;
    }
}

// QUEUED requests in one burst from one socket, then one from another at an
// address of its own; neither is trusted, and the burst is within its budget.
void newcomer(State& state)
{
    const UdpSocket burst("127.0.3.1", 0, 1 << 20), late("127.0.3.2");  // room for the replies to the whole burst
    for (auto _ : state) {
        if (slept_port <= 0 || !burst.ok() || !late.ok())
            return fail(state, "no socket, or kvserver did not answer");
        const Bytes queued = request(REQUEST_KINDS[0]), newcomer = request(AT_ONCE_KINDS[4]);
        for (int i = 0; i < QUEUED; ++i) {
            if (!burst.send(slept_port, queued))
                return fail(state, "a request was not sent");
        }
        const long long start = now_ns();
        if (!late.send(slept_port, newcomer))
            return fail(state, "the newcomer's request was not sent");
        const long long deadline = now_ns() + BURST_LIMIT_NS;
        const auto [right, at] = replies(late, 1, expected_reply(AT_ONCE_KINDS[4]), deadline);
        // Lost when the burst overflowed the server's queue.
        state.counters["newcomer_ms"] = right == 1 ? static_cast<double>(at - start) * 1e-6 : -1.0;
        state.counters["right"] = replies(burst, QUEUED, expected_reply(REQUEST_KINDS[0]), deadline).first;
    }
}

template <typename... Args>
std::string format(const char* pattern, Args... args)
{
    char text[160];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

// A flooder sends FLOOD_RATE valid requests a second from 127.0.0.2 for
// FLOOD_LENGTH, never answering them itself; FLOODED requests from other
// addresses, 100 ms apart from its second second on, each timed from its
// sending to its reply. The flooder's replies are counted as they come.
void flood(State& state)
{
    const UdpSocket flooder("127.0.0.2", 0, 1 << 20);
    std::vector<std::unique_ptr<UdpSocket>> others;
    for (int i = 1; i <= FLOODED; ++i)
        others.push_back(std::make_unique<UdpSocket>(format("127.0.4.%d", i).c_str()));
    const RequestKind kind = REQUEST_KINDS[0];
    for (auto _ : state) {
        if (slept_port <= 0 || !flooder.ok() ||
            !std::all_of(others.begin(), others.end(), [](auto& o) { return o->ok(); }))
            return fail(state, "no socket, or kvserver did not answer");
        std::atomic<long long> sent{0}, replies{0};
        const long long start = now_ns(), end = start + std::chrono::nanoseconds(FLOOD_LENGTH).count();
        std::thread sender([&] {
            for (long long due = 0; now_ns() < end; std::this_thread::sleep_for(1ms)) {
                due = (now_ns() - start) * FLOOD_RATE / 1'000'000'000;
                for (; sent < due; ++sent)
                    flooder.send(slept_port, request(kind));
            }
        });
        std::thread counter([&] {
            while (flooder.receive(until(end + 2'000'000'000)))
                ++replies;
        });
        int answered = 0;
        double slowest_ms = 0;
        for (int i = 0; i < FLOODED; ++i) {
            const long long at = start + 1'000'000'000LL + i * 100'000'000LL;
            std::this_thread::sleep_for(until(at));
            const long long asked = now_ns();
            if (ask(*others[static_cast<std::size_t>(i)], slept_port, request(kind), SLEPT_REPLY_LIMIT)) {
                ++answered;
                slowest_ms = std::max(slowest_ms, static_cast<double>(now_ns() - asked) * 1e-6);
            }
        }
        sender.join();
        counter.join();
        const double seconds = static_cast<double>(end - start) * 1e-9;
        state.counters["answered"] = answered;
        state.counters["slowest_ms"] = slowest_ms;
        state.counters["replies_per_s"] = static_cast<double>(replies) / seconds;
        state.counters["out_per_in"] =
            static_cast<double>(replies) * REPLY_SIZE / (static_cast<double>(sent) * REQUEST_SIZE);
    }
}

// The middle of values, and their largest; 0 for none.
std::pair<double, double> median_and_most(std::vector<double> values)
{
    if (values.empty())
        return {0.0, 0.0};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back()};
}

// A load row: HONEST clients at 127.0.1.1 to .20, each asking once a second
// (a tenth of a second apart), for LOAD_LENGTH, while `sources` addresses
// from 127.0.2.1 on send valid requests at per_source a second each (0: one
// source, as fast as loopback takes them), never reading a reply. Each
// honest request is timed from its sending to its reply; the kernel's drops
// at the server's socket are counted over the run.
void load(State& state, int sources, int per_source)
{
    std::vector<std::unique_ptr<UdpSocket>> flooders, honest;
    for (int i = 0; i < sources; ++i)
        flooders.push_back(std::make_unique<UdpSocket>(format("127.0.%d.%d", 2 + i / 250, 1 + i % 250).c_str()));
    for (int i = 1; i <= HONEST; ++i)
        honest.push_back(std::make_unique<UdpSocket>(format("127.0.1.%d", i).c_str()));
    const auto ok = [](const auto& sockets) {
        return std::all_of(sockets.begin(), sockets.end(), [](auto& s) { return s->ok(); });
    };
    const RequestKind kind = REQUEST_KINDS[0];
    const Bytes asked = request(kind), expected = expected_reply(kind);
    for (auto _ : state) {
        const auto before = test::udp_socket_on_port(slept_port);
        if (slept_port <= 0 || !ok(flooders) || !ok(honest) || !before)
            return fail(state, "no socket, or kvserver did not answer");
        std::atomic<long long> sent{0};
        const long long start = now_ns(), end = start + std::chrono::nanoseconds(LOAD_LENGTH).count();
        std::thread sender([&] {
            std::size_t next = 0;
            while (now_ns() < end) {
                const long long due =
                    per_source == 0 ? sent + 256 : (now_ns() - start) * sources * per_source / 1'000'000'000;
                for (; sent < due; ++sent, next = (next + 1) % flooders.size())
                    flooders[next]->send(slept_port, asked);
                if (per_source != 0)
                    std::this_thread::sleep_for(1ms);
            }
        });
        std::vector<double> waited;
        std::vector<long long> next_due(HONEST), sent_at(HONEST, -1);
        for (int i = 0; i < HONEST; ++i)
            next_due[static_cast<std::size_t>(i)] = start + 250'000'000LL + i * 50'000'000LL;
        const long long last_due = end - 500'000'000LL;
        const long long limit_ns = std::chrono::nanoseconds(SLEPT_REPLY_LIMIT).count();
        int honest_sent = 0, answered = 0;
        for (bool busy = true; busy && now_ns() < end + limit_ns;) {
            busy = false;
            for (std::size_t i = 0; i < static_cast<std::size_t>(HONEST); ++i) {
                const long long now = now_ns();
                if (sent_at[i] < 0 && next_due[i] <= now && next_due[i] < last_due &&
                    honest[i]->send(slept_port, asked)) {
                    sent_at[i] = now;
                    next_due[i] += 1'000'000'000LL;
                    ++honest_sent;
                }
                if (sent_at[i] >= 0) {
                    if (const auto reply = honest[i]->receive(0ms)) {
                        answered += *reply == expected ? 1 : 0;
                        waited.push_back(static_cast<double>(now_ns() - sent_at[i]) * 1e-6);
                        sent_at[i] = -1;
                    }
                    else if (now - sent_at[i] > limit_ns) {
                        sent_at[i] = -1;  // unanswered
                    }
                }
                busy = busy || sent_at[i] >= 0 || next_due[i] < last_due;
            }
            std::this_thread::sleep_for(200us);
        }
        sender.join();
        const auto after = test::udp_socket_on_port(slept_port);
        const auto [median_ms, slowest_ms] = median_and_most(waited);
        state.counters["honest_sent"] = honest_sent;
        state.counters["unanswered"] = honest_sent - answered;
        state.counters["median_floors"] = median_ms / FLOOR_MS;
        state.counters["slowest_floors"] = slowest_ms / FLOOR_MS;
        state.counters["drops"] = after ? static_cast<double>(after->drops - before->drops) : -1.0;
        state.counters["flood_per_s"] = static_cast<double>(sent) / std::chrono::duration<double>(LOAD_LENGTH).count();
        // Let the server answer what is left of the flood before the next run.
        std::this_thread::sleep_for(2 * std::chrono::milliseconds(static_cast<int>(FLOOR_MS)));
    }
}

// SIMULTANEOUS requests at once from SIMULTANEOUS_SOURCES addresses, within
// their budgets (each run from addresses of its own); the time of the last
// answer.
void simultaneous(State& state)
{
    static int run = 0;
    const RequestKind kind = REQUEST_KINDS[0];
    const Bytes asked = request(kind), expected = expected_reply(kind);
    constexpr int EACH = SIMULTANEOUS / SIMULTANEOUS_SOURCES;
    for (auto _ : state) {
        std::vector<std::unique_ptr<UdpSocket>> clients;
        for (int i = 1; i <= SIMULTANEOUS_SOURCES; ++i)
            clients.push_back(
                std::make_unique<UdpSocket>(format("127.0.6.%d", run * SIMULTANEOUS_SOURCES + i).c_str(), 0, 1 << 20));
        ++run;
        if (slept_port <= 0 || !std::all_of(clients.begin(), clients.end(), [](auto& c) { return c->ok(); }))
            return fail(state, "no socket, or kvserver did not answer");
        const long long start = now_ns();
        for (int n = 0; n < EACH; ++n) {
            for (const auto& client : clients) {
                if (!client->send(slept_port, asked))
                    return fail(state, "a request was not sent");
            }
        }
        long long last = start;
        int right = 0;
        const long long deadline = now_ns() + BURST_LIMIT_NS;
        for (const auto& client : clients) {
            const auto [got, at] = replies(*client, EACH, expected, deadline);
            right += got;
            last = std::max(last, at);
        }
        state.counters["right"] = right;
        state.counters["last_floors"] = static_cast<double>(last - start) * 1e-6 / FLOOR_MS;
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(FLOOR_MS)));
    }
}

// The wait kvserver itself advises for the full-speed adapter: its report of
// a slow sweep, after one request for sensors 1 to 8.
std::string advised_wait()
{
    const test::ScopedEnv from("KELVARA_BIN", bin), com("KELVARA_COM4", std::string(SLOWER_ADAPTER_BUS));
    test::KvserverProcess server("", {"-com", "4"}, temp + "/adapter-server.err");
    const UdpSocket sock;
    if (!server.started() || !ask(sock, server.port(), request(REQUEST_KINDS[0]), 20s))
        return "";
    const std::string errors = server.errors();
    const auto at = errors.find("kvquery -wait ");
    if (at == std::string::npos)
        return "";
    return errors.substr(at + 14, errors.find(',', at) - at - 14);
}
std::string kvserver_wait;

// One run of argv with env, its standard output into out_path and its errors
// dropped: from just before the spawn to the reaping, in ms, with the
// child's resource use; nothing when it did not exit with 0.
std::optional<double> exec_to_exit(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                   const std::string& out_path, rusage& usage)
{
    std::vector<char*> args, envs;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : env)
        envs.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const long long began = now_ns();
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envs.data());
    ::posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || ::wait4(pid, &status, 0, &usage) != pid)
        return std::nullopt;
    const long long ended = now_ns();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return static_cast<double>(ended - began) * 1e-6;
}

// The start-up rows: each program's exec-to-exit times and page faults, run
// alone (no probe preloaded into it), and kvpage's peak memory.
struct Startup {
    std::vector<double> ms;
    std::vector<double> faults;
    long peak_kib = 0;
};
std::map<std::string, Startup> startups;
std::string startup_peer_device;

// owfs's owread asking owserver for a fake device's temperature, kvquery
// asking the bench's kvserver (pauses skipped) for 1-8, and kvpage writing
// its plain line of 1-8 through that kvserver, STARTUP_RUNS times each,
// interleaved so that the machine's load falls on all three alike.
void startup_run()
{
    const std::string owserver = test::find_program("owserver", {"/usr/bin/owserver", "/usr/sbin/owserver"});
    const std::string owread = test::find_program("owread", {"/usr/bin/owread"});
    const std::string owdir = test::find_program("owdir", {"/usr/bin/owdir"});
    if (owserver.empty() || owread.empty() || owdir.empty()) {
        failures["startup"] =
            "owserver or owread is not installed (scripts/install-deps.sh installs owserver, ow-shell)";
        return;
    }
    if (server_port <= 0) {
        failures["startup"] = "kvserver did not start";
        return;
    }
    const std::string folder = temp + "/startup";
    fs::create_directory(folder);
    const std::string config = folder + "/kelvara.toml";
    std::ofstream(config) << "";
    const int port = test::free_port();
    const std::string peer = "127.0.0.1:" + std::to_string(port);
    test::ChildCommand daemon{{owserver, "--foreground", "--fake=10", "-p", peer}, test::current_environment(), "", ""};
    test::BackgroundChild ow(daemon, folder + "/owserver.out", folder + "/owserver.err");
    for (int i = 0; i < 100 && !test::accepts_connections(port); ++i)
        std::this_thread::sleep_for(100ms);
    rusage usage{};
    const std::string out = folder + "/out";
    std::vector<std::string> env = test::current_environment();
    test::set_env_entry(env, "KELVARA_CONFIG", config);
    if (!exec_to_exit({owdir, "-s", peer, "/"}, env, out, usage)) {
        failures["startup"] = "owserver did not answer on " + peer;
        return;
    }
    std::istringstream listing(test::read_whole_file(out));
    for (std::string entry; listing >> entry && startup_peer_device.empty();) {
        if (entry.rfind("/10.", 0) == 0)
            startup_peer_device = entry;
    }
    if (startup_peer_device.empty()) {
        failures["startup"] = "owserver listed no fake DS18S20 (family 10)";
        return;
    }
    std::vector<std::string> page_env = env;
    const std::string page_entries[] = {"REQUEST_METHOD=GET", "QUERY_STRING=format=plain&what=1-8",
                                        "THERM_SERVER=127.0.0.1:" + std::to_string(server_port)};
    for (const std::string& entry : page_entries)
        test::set_env_entry(page_env, entry.substr(0, entry.find('=')), entry.substr(entry.find('=') + 1));
    const struct {
        const char* name;
        std::vector<std::string> argv;
        const std::vector<std::string>& env;
        const char* expect;
        const char* bad;
    } programs[] = {
        {"owread", {owread, "-s", peer, startup_peer_device + "/temperature"}, env, ".", "rror"},
        {"kvquery",
         {bin + "/kvquery", "-port", std::to_string(server_port), "-what", "1-8"},
         env,
         "Result: 0 ",
         "Error"},
        {"kvpage", {bin + "/kvpage"}, page_env, "21.5", "Er-"},
    };
    for (int run = 0; run < STARTUP_RUNS; ++run) {
        for (const auto& p : programs) {
            const std::optional<double> ms = exec_to_exit(p.argv, p.env, out, usage);
            const std::string printed = test::read_whole_file(out);
            if (!ms || printed.find(p.expect) == std::string::npos || printed.find(p.bad) != std::string::npos) {
                failures["startup"] = std::string(p.name) + " failed: " + printed;
                return;
            }
            Startup& s = startups[p.name];
            s.ms.push_back(*ms);
            s.faults.push_back(static_cast<double>(usage.ru_minflt + usage.ru_majflt));
        }
    }
    // Its peak memory from the probe (a child's own figure from wait4 holds
    // the spawning process's): a few more runs, with it preloaded.
    std::vector<std::string> probed = page_env;
    const std::string probe_file = folder + "/probe";
    test::set_env_entry(probed, "LD_PRELOAD", KVBENCH_PROBE_LIBRARY);
    test::set_env_entry(probed, "KVBENCH_PROBE_FILE", probe_file);
    for (int run = 0; run < 5; ++run) {
        std::remove(probe_file.c_str());
        if (!exec_to_exit(programs[2].argv, probed, out, usage)) {
            failures["startup"] = "kvpage failed with the probe";
            return;
        }
        std::ifstream file(probe_file);
        std::string key;
        for (long value = 0; file >> key >> value;) {
            if (key == "peak")
                startups["kvpage"].peak_kib = std::max(startups["kvpage"].peak_kib, value);
        }
    }
    results["startup"].measured = startups["kvpage"].peak_kib > 0;
    if (!results["startup"].measured)
        failures["startup"] = "the probe gave no peak for kvpage";
    ow.stop();
}

// The page flood: PAGE_LOADS_PER_S page loads a second through lighttpd for
// PAGE_FLOOD_LENGTH, kvpage reading the sensors through the kvserver whose
// pauses are slept (the station file names it), while kvmqtt publishes from
// that kvserver every PAGE_MQTT_INTERVAL_S to a private mosquitto. Counted:
// pages with a sensor unavailable (Er-30), pages that failed otherwise, and
// the MQTT states that said a sensor was unavailable ("status":-30).
struct PageFlood {
    int loads = 0, er30 = 0, failed = 0, mqtt_states = 0, mqtt_unavailable = 0;
    double median_ms = 0, slowest_ms = 0;
};
std::string first_failure;  // of the page loads that failed otherwise
PageFlood page_flood;

void page_flood_run()
{
    const std::string lighttpd = test::find_program("lighttpd", {"/usr/sbin/lighttpd", "/usr/bin/lighttpd"});
    if (lighttpd.empty() || test::mosquitto_program().empty() || !fs::is_regular_file(bin + "/kvmqtt")) {
        failures["page_flood"] = "lighttpd, mosquitto or kvmqtt is not installed";
        return;
    }
    if (slept_port <= 0) {
        failures["page_flood"] = "kvserver did not start";
        return;
    }
    const std::string folder = temp + "/page-flood";
    fs::create_directories(folder + "/broker");
    test::MosquittoBroker broker(folder + "/broker", test::MosquittoBroker::Access::anonymous);
    if (!broker.ready()) {
        failures["page_flood"] = broker.problem();
        return;
    }
    const std::string web = folder + "/web", config = folder + "/kelvara.toml";
    std::ofstream(config) << "[station]\nid = \"bench\"\n[server]\nport = " << slept_port
                          << "\n[mqtt]\nhost = \"127.0.0.1\"\nport = " << broker.port()
                          << "\ninterval = " << PAGE_MQTT_INTERVAL_S << "\n";
    const test::ScopedEnv from("KELVARA_BIN", bin);
    // The test configuration of lighttpd always sets THERM_SERVER; it names
    // the kvserver the station file names.
    test::WebServer server(lighttpd, web, "sim:", "127.0.0.1:" + std::to_string(slept_port), config);
    if (!server.ready()) {
        failures["page_flood"] = "lighttpd did not start: " + server.problem();
        return;
    }
    test::TestSubscriber subscriber(broker.port());
    test::ChildCommand command{{bin + "/kvmqtt", "-config", config}, test::current_environment(), "", ""};
    test::BackgroundChild kvmqtt(command, folder + "/kvmqtt.out", folder + "/kvmqtt.err");
    const std::string last_state = "kelvara/bench/sensor8/state";
    if (!subscriber.wait_count(last_state, 1, 30s)) {
        failures["page_flood"] = "kvmqtt did not publish";
        return;
    }
    subscriber.clear();
    const int total = PAGE_LOADS_PER_S *
                      static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(PAGE_FLOOD_LENGTH).count());
    const std::string request =
        "GET /kvpage?what=1-8&format=html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
        "\r\nConnection: close\r\n\r\n";
    std::atomic<int> er30{0}, failed{0};
    std::mutex first_failure_mutex;
    std::vector<double> took(static_cast<std::size_t>(total), 0.0);
    const long long start = now_ns();
    std::vector<std::thread> workers;
    for (int w = 0; w < PAGE_WORKERS; ++w) {
        workers.emplace_back([&, w] {
            for (int i = w; i < total; i += PAGE_WORKERS) {
                std::this_thread::sleep_for(
                    until(start + static_cast<long long>(i) * 1'000'000'000LL / PAGE_LOADS_PER_S));
                const long long asked = now_ns();
                const test::HttpResponse page = test::http_exchange(server.port(), request);
                took[static_cast<std::size_t>(i)] = static_cast<double>(now_ns() - asked) * 1e-6;
                if (page.body.find("Er-30") != std::string::npos)
                    ++er30;
                else if (page.status != 200 || page.body.find("21.5") == std::string::npos ||
                         page.body.find("Er-") != std::string::npos) {
                    if (failed++ == 0) {
                        const std::lock_guard<std::mutex> lock(first_failure_mutex);
                        first_failure = format("status %d: ", page.status) + page.body.substr(0, 200);
                    }
                }
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    // The cycle under way when the loads stopped is counted too.
    std::this_thread::sleep_for(std::chrono::seconds(PAGE_MQTT_INTERVAL_S));
    kvmqtt.stop();
    for (const test::Received& message : subscriber.received()) {
        if (message.topic.size() < 6 || message.topic.compare(message.topic.size() - 6, 6, "/state") != 0)
            continue;
        ++page_flood.mqtt_states;
        if (message.payload.find("\"status\":-30") != std::string::npos)
            ++page_flood.mqtt_unavailable;
    }
    page_flood.loads = total;
    page_flood.er30 = er30;
    page_flood.failed = failed;
    std::tie(page_flood.median_ms, page_flood.slowest_ms) = median_and_most(took);
    results["page_flood"].measured = true;
}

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
            const bool single = run.run_type == Run::RT_Iteration;
            if (single || run.aggregate_name == "fastest") {
                r.fastest = seconds;
                for (const auto& [key, counter] : run.counters)
                    r.least[key] = counter.value;
            }
            if (single || run.aggregate_name == "median") {
                r.measured = true, r.median = seconds;
                for (const auto& [key, counter] : run.counters)
                    r.counters[key] = counter.value;
            }
        }
    }
};

std::string mib(double kib)
{
    return format("%.2f MiB", kib / 1024.0);
}

// The table, each row printed as it is built.
void print_table()
{
    utsname system{};
    ::uname(&system);
    std::printf("Kelvara bench: bus %s, medians of %d sweeps with pauses slept, %d runs of the rest with them "
                "skipped; floor %.0f ms\nmachine: %ld CPUs online, %s %s\n\n",
                BUS, SLEPT_RUNS, runs, FLOOR_MS, ::sysconf(_SC_NPROCESSORS_ONLN), system.sysname, system.release);
    const char* line = "%-44s  %-40s  %-14s  %s\n";
    std::printf(line, "measure", "value", "goal", "met");
    std::printf("%s\n", std::string(107, '-').c_str());
    std::string measure, goal;
    const auto row = [&](const std::string& value, const char* met) {
        std::printf(line, measure.c_str(), value.c_str(), goal.c_str(), met);
    };
    // True when every one of names ran cleanly, for put() to print the row;
    // else the row says why the first that did not was not measured.
    const auto measured = [&](std::string m, std::string g, std::initializer_list<const char*> names) {
        measure = std::move(m), goal = std::move(g);
        // With --only, the rows of what did not run are left out.
        if (!only.empty() && std::any_of(names.begin(), names.end(), [](const std::string& name) {
                return !results[name].measured && failures.count(name) == 0;
            }))
            return false;
        for (const std::string name : names) {
            if (failures.count(name) != 0 || !results[name].measured) {
                row("not measured: " + (failures.count(name) != 0 ? failures[name] : "not run"), "?");
                return false;
            }
        }
        return true;
    };
    // A miss says beside it what it means, and what else may have caused it.
    const auto put = [&](const std::string& value, bool met) {
        row(value, met ? "yes" : "NO");
        if (met)
            return;
        double load[1] = {0};
        const bool known = ::getloadavg(load, 1) == 1;
        std::printf("    ^ NO: the value misses the goal of docs/PERFORMANCE.md; a busy machine (load %s) inflates "
                    "timings, so run make bench again on an idle one before reading it as a fault\n",
                    known ? format("%.2f", load[0]).c_str() : "unknown");
    };
    Result &sweep = results["sweep"], &fast = results["fast_sweep"];
    if (measured("sweep 1-8 wall time / floor", "< 1.01", {"sweep"})) {
        const double ratio = sweep.median * 1e3 / FLOOR_MS;
        put(format("%.4f (%.1f ms / %.0f ms)", ratio, sweep.median * 1e3, FLOOR_MS), ratio < 1.01);
    }
    if (measured("sweep 1-8, pauses summed not slept", format("%.0f ms asked", FLOOR_MS), {"fast_sweep"})) {
        const double pauses = fast.counters["pauses_ms"];
        put(format("%.3f ms (median %.3f), %.0f ms asked", fast.fastest * 1e3, fast.median * 1e3, pauses),
            pauses == FLOOR_MS);
    }
    const std::pair<const char*, std::string> counts[] = {
        {"line_ops", "line ops per sweep 1-8, counted / prescribed"},
        {"mixed_line_ops", std::string("  the same on ") + MIXED_BUS}};
    for (const auto& [name, measure] : counts) {
        auto& c = results[name].counters;
        if (measured(measure, "equal", {name}))
            put(format("%.0f / %.0f", c["counted"], c["prescribed"]), c["counted"] == c["prescribed"]);
    }
    // A program's own time: its fastest run less the fastest sweep (a shared
    // machine only ever adds to a time), the medians beside it.
    const std::tuple<const char*, const char*, double> overheads[] = {
        {"kvquery", "kvquery round trip 1-8 minus sweep", 1},
        {"kvpage/template", "kvpage run 1-8 minus sweep, template", 5},
        {"kvpage/builtin", "kvpage run 1-8 minus sweep, built-in page", 5}};
    for (const auto& [name, measure, goal_ms] : overheads) {
        const Result& run = results[name];
        if (measured(measure, format("< %.0f ms", goal_ms), {"fast_sweep", name})) {
            const double best = (run.fastest - fast.fastest) * 1e3;
            put(format("%.3f ms (median %.3f)", best, (run.median - fast.median) * 1e3), best < goal_ms);
        }
    }
    // The history's parts of a page, read in the process: median and fastest.
    const std::tuple<const char*, const char*, double> history_rows[] = {
        {"history/cards", "page's 24-hour lines, 8 sensors, full retention", 50},
        {"history/year", "history view, 1 year, 8 sensors, full retention", 200}};
    for (const auto& [name, measure, goal_ms] : history_rows) {
        const Result& run = results[name];
        if (measured(measure, format("< %.0f ms", goal_ms), {name}))
            put(format("%.1f ms (fastest %.1f)", run.median * 1e3, run.fastest * 1e3), run.median * 1e3 < goal_ms);
    }
    // Adapters whose line calls take time: what a sweep takes, and the wait
    // a client needs for the sweep under way and its own. No goal: the
    // setting follows the adapter.
    const std::pair<const char*, const char*> adapters[] = {{"adapter/0.125", "sweep 1-8, 0.125 ms a line call"},
                                                            {"adapter/1", "sweep 1-8, 1 ms a line call"}};
    for (const auto& [name, measure] : adapters) {
        if (measured(measure, "(none)", {name})) {
            const double sweep_s = results[name].median;
            // The wait is kvserver's own advice, from its report of its own
            // sweeps, where it gives one; not a rule of the bench's.
            const bool slower = std::string(name) == "adapter/1";
            std::string wait = 2 * sweep_s > 5 ? "kvserver gave no advice" : "fits 5 s";
            if (slower && !kvserver_wait.empty())
                wait = "kvserver advises -wait " + kvserver_wait;
            row(format("%.2f s (least %.2f); 2 sweeps %.1f s: ", sweep_s, results[name].fastest, 2 * sweep_s) + wait,
                "-");
        }
    }
    // The conversion wait against the least it could take: power-up, settle,
    // the slowest chip's conversion and the line calls of a sweep.
    const Result& converted = results["conversion_wait"];
    if (measured(format("wait-on sweep 1-8, %d ms chips / minimum", SLOW_CHIP_MS), "<= 1.1",
                 {"conversion_wait", "fast_sweep"})) {
        const double minimum_ms = BUS_POWER_UP_MS + BUS_RESET_SETTLE_MS + SLOW_CHIP_MS + fast.median * 1e3;
        const double ratio = converted.median * 1e3 / minimum_ms;
        put(format("%.3f (%.0f ms / %.0f ms)", ratio, converted.median * 1e3, minimum_ms), ratio <= 1.1);
    }
    // One-shot sweeps on the simulated I2C adapter against their floor: one
    // conversion and three transfers a chip.
    const std::tuple<const char*, const char*, double, int> one_shots[] = {
        {"one_shot/0", "i2c-sim one-shot 1-8, 0 ms transfer / floor", 0.0, SENSOR_COUNT},
        {"one_shot/1", "i2c-sim one-shot 1-8, 1 ms transfer / floor", 1.0, SENSOR_COUNT},
        {"one_shot/1_chip", "i2c-sim one-shot 1-1, 1 ms transfer / floor", 1.0, 1}};
    for (const auto& [name, measure, transfer_ms, chips] : one_shots) {
        if (measured(measure, "<= 1.1", {name})) {
            const double floor_ms = ONE_SHOT_CHIP_MS + transfer_ms * ONE_SHOT_TRANSFERS_PER_CHIP * chips;
            const double ratio = results[name].median * 1e3 / floor_ms;
            put(format("%.3f (%.1f ms / %.0f ms)", ratio, results[name].median * 1e3, floor_ms), ratio <= 1.1);
        }
    }
    auto& eeprom = results["eeprom"].counters;
    if (measured("EEPROM writes, 8 chips, 100 sweeps a start", "<= 8, then 0", {"eeprom"}))
        put(format("%.0f at the first start, %.0f at the next", eeprom["first_start"], eeprom["second_start"]),
            eeprom["first_start"] <= SENSOR_COUNT && eeprom["second_start"] == 0);
    auto& at_once = results["at_once"].counters;
    if (measured(format("%d requests at once, mixed ranges and means", AT_ONCE), "<= 2.5 floors", {"at_once"})) {
        const double floors = at_once["last_ms"] / FLOOR_MS;
        put(format("%.0f/%d right, last %.2f s (%.2f floors)", at_once["right"], AT_ONCE, at_once["last_ms"] * 1e-3,
                   floors),
            at_once["right"] == AT_ONCE && floors <= 2.5);
    }
    auto& newcomer = results["newcomer"].counters;
    if (measured(format("a newcomer behind %d queued requests", QUEUED), "<= 3 floors", {"newcomer"})) {
        const double floors = newcomer["newcomer_ms"] / FLOOR_MS;
        const std::string burst = format("%.0f/%d right", newcomer["right"], QUEUED);
        put(floors < 0 ? "no right answer; " + burst
                       : format("%.2f s (%.2f floors); ", floors * FLOOR_MS * 1e-3, floors) + burst,
            floors >= 0 && floors <= 3 && newcomer["right"] == QUEUED);
    }
    auto& flood = results["flood"].counters;
    // A request that comes just after a sweep began waits for it and its own:
    // two floors, and what the two sweeps take beyond their pauses.
    if (measured(format("%d requests from others, one address flooding", FLOODED), "<= 2.1 floors", {"flood"})) {
        const double floors = flood["slowest_ms"] / FLOOR_MS;
        put(format("%.0f/%d answered, slowest %.2f s (%.2f floors)", flood["answered"], FLOODED,
                   flood["slowest_ms"] * 1e-3, floors),
            flood["answered"] == FLOODED && floors <= 2.1);
    }
    // Its budget: a burst of 300, then 50 a second, over the flood and the
    // sweep during which the server still reads its last requests, and the
    // slip of one in 64 of the rest.
    const double flood_s = std::chrono::duration<double>(FLOOD_LENGTH).count();
    const double budget = (300.0 + 50.0 * (flood_s + FLOOR_MS * 1e-3)) / flood_s + FLOOD_RATE / 64.0;
    if (measured(format("  the flooder's replies, %d valid a second", FLOOD_RATE), format("<= %.0f/s", budget),
                 {"flood"}))
        put(format("%.1f a second", flood["replies_per_s"]), flood["replies_per_s"] <= budget);
    if (measured("  the flooder's bytes out per byte in", format("<= %.2f", budget * REPLY_SIZE / (FLOOD_RATE * 7.0)),
                 {"flood"}))
        put(format("%.3f", flood["out_per_in"]), flood["out_per_in"] <= budget * REPLY_SIZE / (FLOOD_RATE * 7.0));
    auto& at_same = results["simultaneous"];
    if (measured(format("last of %d requests at once from %d addresses", SIMULTANEOUS, SIMULTANEOUS_SOURCES),
                 "<= 1.05 floors", {"simultaneous"})) {
        put(format("least %.3f, median %.3f floors; %.0f/%d right", at_same.least["last_floors"],
                   at_same.counters["last_floors"], at_same.counters["right"], SIMULTANEOUS),
            at_same.counters["last_floors"] <= 1.05 && at_same.counters["right"] == SIMULTANEOUS);
    }
    // The load rows: honest clients' waits in sweep floors, least and median
    // of the runs' figures.
    const struct {
        const char* name;
        std::string measure;
        std::string goal;
        double median_goal, slowest_goal;
        bool no_drops;
    } loads[] = {
        {"load/one_2000", format("%d honest clients, one address at 2,000/s", HONEST), "median <= 1.05, slowest <= 1.1",
         1.05, 1.1, false},
        {"load/one_20000", format("%d honest clients, one address at 20,000/s", HONEST), "slowest <= 2, 0 drops", 2.0,
         2.0, true},
        {"load/one_most", format("%d honest clients, one address at most", HONEST), "slowest <= 2", 2.0, 2.0, false},
        {"load/500x40", format("%d honest clients, 500 addresses at 40/s", HONEST), "slowest <= 2", 2.0, 2.0, false},
    };
    for (const auto& l : loads) {
        if (!measured(l.measure, l.goal, {l.name}))
            continue;
        auto& c = results[l.name].counters;
        auto& least = results[l.name].least;
        put(format("%.0f unanswered; median %.3f (least %.3f), slowest %.3f (least %.3f) floors", c["unanswered"],
                   c["median_floors"], least["median_floors"], c["slowest_floors"], least["slowest_floors"]),
            c["unanswered"] == 0 && c["median_floors"] <= l.median_goal && c["slowest_floors"] <= l.slowest_goal &&
                (!l.no_drops || c["drops"] == 0));
        row(format("  flood %.0f/s, kernel drops %.0f (least %.0f)", c["flood_per_s"], c["drops"], least["drops"]),
            "-");
    }
    const Result &direct = results["kvpage/slept_direct"], &through = results["kvpage/slept_server"];
    if (measured("kvpage 1-8 through an idle kvserver", "direct + 2 ms",
                 {"kvpage/slept_direct", "kvpage/slept_server"})) {
        const double more_ms = (through.median - direct.median) * 1e3;
        put(format("%+.1f ms (%.1f / %.1f ms direct)", more_ms, through.median * 1e3, direct.median * 1e3),
            more_ms <= 2);
    }
    auto& memory = results["memory"].counters;
    if (measured(format("kvserver RSS after %d / %d requests", FIRST_REQUESTS, MEMORY_REQUESTS),
                 format("< %ld MiB, flat", MEMORY_GOAL_KIB / 1024), {"memory"})) {
        const auto first = static_cast<long>(memory["first_kib"]), all = static_cast<long>(memory["all_kib"]);
        put(format("%s / %s (%+ld KiB)", mib(first).c_str(), mib(all).c_str(), all - first),
            all < MEMORY_GOAL_KIB && all - first <= FLAT_KIB);
    }
    auto& mqtt = results["mqtt"].counters;
    if (measured(format("kvmqtt RSS after %d / %d publish cycles", MQTT_FIRST_CYCLES, MQTT_CYCLES),
                 format("< %ld MiB, flat", MQTT_MEMORY_GOAL_KIB / 1024), {"mqtt"})) {
        const auto first = static_cast<long>(mqtt["first_kib"]), all = static_cast<long>(mqtt["all_kib"]);
        put(format("%s / %s (%+ld KiB)", mib(first).c_str(), mib(all).c_str(), all - first),
            all < MQTT_MEMORY_GOAL_KIB && all - first <= FLAT_KIB);
    }
    if (measured("kvmqtt CPU time per publish cycle, 8 sensors", "< 1 ms", {"mqtt"}))
        put(format("%.0f us (a cycle every %.1f ms)", mqtt["cpu_us_per_cycle"], mqtt["wall_ms_per_cycle"]),
            mqtt["cpu_us_per_cycle"] < 1000);
    auto& history = results["history"].counters;
    if (measured("kvrecord CPU time per cycle, 8 sensors", format("< %.0f us", HISTORY_CYCLE_GOAL_US), {"history"})) {
        put(format("%.0f us, %.1f writes (%.1f KiB)", history["cpu_us_per_cycle"], history["writes_per_cycle"],
                   history["kib_per_cycle"]),
            history["cpu_us_per_cycle"] < HISTORY_CYCLE_GOAL_US);
    }
    if (measured(format("kvrecord RSS after %d / %d cycles", HISTORY_FIRST_CYCLES, HISTORY_CYCLES), "flat",
                 {"history"})) {
        const auto first = static_cast<long>(history["first_kib"]), all = static_cast<long>(history["all_kib"]);
        put(format("%s / %s (%+ld KiB)", mib(first).c_str(), mib(all).c_str(), all - first), all - first <= FLAT_KIB);
    }
    if (measured("history at 8 sensors, 60 s, 8 / 400 days", format("< %.0f MiB", HISTORY_SIZE_GOAL_MIB),
                 {"history"})) {
        put(format("%.1f MiB (%.0f raw, %.0f hourly rows; WAL %.0f KiB)", history["size_mib"], history["raw_rows"],
                   history["hourly_rows"], history["wal_kib"]),
            history["size_mib"] < HISTORY_SIZE_GOAL_MIB);
    }
    const double peak_kib = results["kvpage/template"].counters["peak_kib"];
    if (measured("kvpage peak RSS", format("< %ld MiB", MEMORY_GOAL_KIB / 1024), {"kvpage/template"}))
        put(mib(peak_kib), peak_kib < MEMORY_GOAL_KIB);
    // Start-up against owfs's client, exec to exit, each run alone; the goal
    // is on the least of each, the medians beside them.
    const auto least_and_median = [](const std::vector<double>& values) {
        return std::make_pair(values.empty() ? 0.0 : *std::min_element(values.begin(), values.end()),
                              median_and_most(values).first);
    };
    if (measured(format("start-up, exec to exit, %d runs: owread", STARTUP_RUNS), "(the peer)", {"startup"})) {
        const auto [least, median] = least_and_median(startups["owread"].ms);
        row(format("least %.2f ms, median %.2f ms; %.0f faults", least, median,
                   median_and_most(startups["owread"].faults).first),
            "-");
        for (const char* name : {"kvquery", "kvpage"}) {
            const auto [own_least, own_median] = least_and_median(startups[name].ms);
            measure = format("  %s / owread", name);
            goal = "<= 1.0";
            put(format("%.2f (%.2f / %.2f ms), median %.2f; %.0f faults", own_least / least, own_least, least,
                       own_median / median, median_and_most(startups[name].faults).first),
                own_least / least <= 1.0);
        }
    }
    if (measured("kvpage peak RSS, plain line, run alone", format("< %ld MiB", MEMORY_GOAL_KIB / 1024), {"startup"}))
        put(mib(static_cast<double>(startups["kvpage"].peak_kib)), startups["kvpage"].peak_kib < MEMORY_GOAL_KIB);
    if (measured(format("%d page loads/s through lighttpd, %.0f s, kvmqtt every %d s", PAGE_LOADS_PER_S,
                        std::chrono::duration<double>(PAGE_FLOOD_LENGTH).count(), PAGE_MQTT_INTERVAL_S),
                 "0 Er-30, 0 -30 states", {"page_flood"})) {
        const PageFlood& f = page_flood;
        put(format("%d/%d pages Er-30, %d failed; %d/%d MQTT states -30", f.er30, f.loads, f.failed, f.mqtt_unavailable,
                   f.mqtt_states),
            f.er30 == 0 && f.failed == 0 && f.mqtt_unavailable == 0 && f.mqtt_states > 0);
        measure = "  page load time";
        goal = "-";
        row(format("median %.0f ms, slowest %.0f ms", f.median_ms, f.slowest_ms), "-");
        if (f.failed != 0)
            std::printf("    the first page that failed: %s\n", first_failure.c_str());
    }
    for (const FleetRow& fleet : fleet_rows()) {
        measure = fleet.measure, goal = fleet.goal;
        fleet.met ? put(fleet.value, *fleet.met) : row(fleet.value, fleet.measured ? "-" : "?");
    }
}

// The page's parts that read the history, against a database at full
// default retention built once (in one transaction) before the first run.
void history_page(State& state, bool year)
{
    constexpr std::int64_t NOW = 1796126400;
    static std::string problem;
    static const std::string path = temp + "/history.sqlite";
    static const bool built = build_history_database(path, NOW, problem);
    if (!built)
        return fail(state, "no history database: " + problem);
    for (auto _ : state) {
        if ((year ? history_year_view(path, NOW) : history_card_lines(path, NOW)) == 0)
            return fail(state, "the history could not be read");
    }
}

// One sweep or one program run an iteration; the timed ones are repeated,
// and the median and the fastest repetition kept.
void add(const char* name, void (*body)(State&), int repetitions, bool manual_time)
{
    auto* b = benchmark::RegisterBenchmark(name, [name, body](State& s) { running = name, body(s); });
    b->Iterations(1);
    if (repetitions > 1)
        b->Repetitions(repetitions)
            ->ReportAggregatesOnly()
            ->ComputeStatistics("fastest",
                                [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
    manual_time ? b->UseManualTime() : b->UseRealTime();
}

void register_benchmarks()
{
    // One benchmark a row.
    // clang-format off
    add("sweep", timed_sweeps, SLEPT_RUNS, false);
    add("fast_sweep", [](State& s) { PausesSummed summed; timed_sweeps(s); }, runs, false);
    add("line_ops", [](State& s) { line_ops(s, BUS); }, 1, false);
    add("mixed_line_ops", [](State& s) { line_ops(s, MIXED_BUS); }, 1, false);
    add("kvpage/template", [](State& s) { kvpage(s, true); }, runs, true);
    add("kvpage/builtin", [](State& s) { kvpage(s, false); }, runs, true);
    add("kvquery", [](State& s) {
        program_runs(s, {bin + "/kvquery", "-port", std::to_string(server_port), "-what", "1-8"}, {},
                     {"KVBENCH_ROUND_TRIP=1"}, "Result: 0 ", "Error");
    }, runs, true);
    // Against the kvserver whose pauses are slept, programs included.
    add("kvpage/slept_direct", [](State& s) { kvpage(s, true, {"KVBENCH_PAUSES_SLEPT=1"}); }, SLEPT_RUNS, true);
    add("kvpage/slept_server", [](State& s) {
        kvpage(s, true, {"KVBENCH_PAUSES_SLEPT=1", "THERM_SERVER=127.0.0.1:" + std::to_string(slept_port)});
    }, SLEPT_RUNS, true);
    add(
        "adapter/0.125", [](State& s) { adapter_sweeps(s, SLOW_ADAPTER_BUS, {}); }, ADAPTER_RUNS, false);
    add(
        "adapter/1", [](State& s) { adapter_sweeps(s, SLOWER_ADAPTER_BUS, {}); }, ADAPTER_RUNS, false);
    add(
        "conversion_wait", [](State& s) { adapter_sweeps(s, SLOW_CHIPS_BUS, {true}); }, SLEPT_RUNS, false);
    add("one_shot/0", [](State& s) { one_shot_sweeps(s, "0", SENSOR_COUNT); }, ADAPTER_RUNS, false);
    add("one_shot/1", [](State& s) { one_shot_sweeps(s, "1", SENSOR_COUNT); }, ADAPTER_RUNS, false);
    add("one_shot/1_chip", [](State& s) { one_shot_sweeps(s, "1", 1); }, ADAPTER_RUNS, false);
    add("eeprom", eeprom_writes, 1, false);
    add("at_once", at_once, 1, false);
    add("newcomer", newcomer, 1, false);
    add("flood", flood, 1, false);
    add("simultaneous", simultaneous, LOAD_RUNS, false);
    add("load/one_2000", [](State& s) { load(s, 1, 2000); }, LOAD_RUNS, false);
    add("load/one_20000", [](State& s) { load(s, 1, 20000); }, LOAD_RUNS, false);
    add("load/one_most", [](State& s) { load(s, 1, 0); }, LOAD_RUNS, false);
    add("load/500x40", [](State& s) { load(s, 500, 40); }, LOAD_RUNS, false);
    add("history/cards", [](State& s) { history_page(s, false); }, runs, false);
    add("history/year", [](State& s) { history_page(s, true); }, runs, false);
    // clang-format on
}

// kvserver's resident memory after the first FIRST_REQUESTS requests and
// after MEMORY_REQUESTS, of every kind in turn.
void memory_run(test::KvserverProcess* server)
{
    auto& memory = results["memory"].counters;
    const auto rss_kib = [](pid_t pid) {
        return static_cast<double>(test::process_memory(pid).value_or(test::MemoryFigures{}).rss_kib);
    };
    // From many addresses in turn, so that each stays within its source's
    // budget of replies, as honest clients do.
    std::vector<std::unique_ptr<UdpSocket>> socks;
    for (int i = 1; i <= MEMORY_SOURCES; ++i)
        socks.push_back(std::make_unique<UdpSocket>(format("127.0.5.%d", i).c_str()));
    int sent = 1;  // the start-up's request
    // The 100th and the last read the sensors: their replies say that every
    // request before them has been dealt with.
    for (; server != nullptr && sent < MEMORY_REQUESTS; ++sent) {
        const RequestKind& kind = REQUEST_KINDS[sent % 5];
        const UdpSocket& sock = *socks[static_cast<std::size_t>(sent / 5 % MEMORY_SOURCES)];
        if (refused(kind) ? !sock.send(server_port, request(kind)) : !ask(sock, server_port, request(kind)))
            break;
        if (sent + 1 == FIRST_REQUESTS)
            memory["first_kib"] = rss_kib(server->pid());
    }
    if (sent == MEMORY_REQUESTS && memory["first_kib"] != 0)
        memory["all_kib"] = rss_kib(server->pid());
    if (!(results["memory"].measured = memory["first_kib"] != 0 && memory["all_kib"] != 0))
        failures["memory"] = "kvserver did not answer";
}

// CPU time (user and system) of a process in seconds, from /proc/<pid>/stat.
double cpu_seconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The fields after the command, which may hold spaces, in parentheses.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14 || n == 15)
            ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// kvmqtt publishing eight sensors read through the bench's kvserver to a
// private mosquitto, a reading every MQTT_CYCLE_MS: its resident memory after
// MQTT_FIRST_CYCLES and after MQTT_CYCLES cycles, and its CPU time per cycle
// between the two.
void mqtt_run()
{
    auto& mqtt = results["mqtt"].counters;
    if (test::mosquitto_program().empty() || !fs::is_regular_file(bin + "/kvmqtt")) {
        failures["mqtt"] = "mosquitto or kvmqtt is not installed";
        return;
    }
    const std::string folder = temp + "/mqtt";
    fs::create_directory(folder);
    test::MosquittoBroker broker(folder, test::MosquittoBroker::Access::anonymous);
    if (!broker.ready() || server_port <= 0) {
        failures["mqtt"] = broker.ready() ? "kvserver did not start" : broker.problem();
        return;
    }
    const std::string config = folder + "/kelvara.toml";
    std::ofstream(config) << "[station]\nid = \"bench\"\n[mqtt]\nhost = \"127.0.0.1\"\nport = " << broker.port()
                          << "\nkvserver = \"127.0.0.1:" << server_port << "\"\n";
    test::TestSubscriber subscriber(broker.port());
    subscriber.count_only();
    test::ChildCommand command;
    command.argv = {bin + "/kvmqtt", "-config", config};
    command.env = test::current_environment();
    test::set_env_entry(command.env, "KVMQTT_CYCLE_MS", std::to_string(MQTT_CYCLE_MS));
    test::BackgroundChild kvmqtt(command, folder + "/kvmqtt.out", folder + "/kvmqtt.err");
    const std::string last_state = "kelvara/bench/sensor8/state";
    if (!subscriber.wait_count(last_state, MQTT_FIRST_CYCLES, 60s)) {
        failures["mqtt"] = "kvmqtt did not publish";
        return;
    }
    const auto rss_kib = [&] {
        return static_cast<double>(test::process_memory(kvmqtt.pid()).value_or(test::MemoryFigures{}).rss_kib);
    };
    mqtt["first_kib"] = rss_kib();
    const double cpu_before = cpu_seconds(kvmqtt.pid());
    const auto started = std::chrono::steady_clock::now();
    if (!subscriber.wait_count(last_state, MQTT_CYCLES, 120s)) {
        failures["mqtt"] = "kvmqtt stopped publishing";
        return;
    }
    mqtt["all_kib"] = rss_kib();
    const double cycles = MQTT_CYCLES - MQTT_FIRST_CYCLES;
    mqtt["cpu_us_per_cycle"] = (cpu_seconds(kvmqtt.pid()) - cpu_before) * 1e6 / cycles;
    mqtt["wall_ms_per_cycle"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count() / cycles;
    results["mqtt"].measured = mqtt["first_kib"] != 0 && mqtt["all_kib"] != 0;
    kvmqtt.stop();
}

int run_bench()
{
    for (const char* file : {"kvserver", "kvquery", "kvpage", "skeleton.html"}) {
        if (!fs::is_regular_file(bin + "/" + file)) {
            std::cerr << "kvbench: " << bin << "/" << file << " is missing; build it first\n";
            return 1;
        }
    }
    temp = (fs::temp_directory_path() / "kvbench-XXXXXX").string();
    if (::mkdtemp(temp.data()) == nullptr) {
        std::cerr << "kvbench: no temporary folder\n";
        return 1;
    }
    fs::create_directory(temp + "/no-template");
    // Whatever the environment said: no port of this run is ever a device.
    ::setenv("TMPDIR", temp.c_str(), 1);
    for (const char* port : {"KELVARA_COM1", "KELVARA_COM2", "KELVARA_COM3", "KELVARA_COM4"})
        ::setenv(port, BUS, 1);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);

    const bool all = only.empty();
    std::cerr << "kvbench: kvserver, " << MEMORY_REQUESTS << " requests\n";
    auto server = start_server(false);
    server_port = server ? server->port() : -1;
    if (all)
        memory_run(server.get());
    std::cerr << "kvbench: kvserver with its pauses slept\n";
    auto slept_server = start_server(true);
    slept_port = slept_server ? slept_server->port() : -1;
    if (all) {
        std::cerr << "kvbench: sweeps and program runs\n";
        register_benchmarks();
        Collector collector;
        benchmark::RunSpecifiedBenchmarks(&collector);
        std::cerr << "kvbench: kvserver's own advice for a full-speed adapter\n";
        kvserver_wait = advised_wait();
        std::cerr << "kvbench: kvmqtt, " << MQTT_CYCLES << " publish cycles\n";
        mqtt_run();
    }
    if (all || only.count("startup") != 0) {
        std::cerr << "kvbench: start-up of kvquery and kvpage against owread, " << STARTUP_RUNS << " runs each\n";
        startup_run();
    }
    if (all || only.count("history") != 0) {
        std::cerr << "kvbench: kvrecord, a history at full retention, then " << HISTORY_CYCLES << " cycles\n";
        const HistoryFigures figures = history_run(temp);
        results["history"].counters = figures.counters;
        results["history"].measured = figures.problem.empty();
        if (!figures.problem.empty())
            failures["history"] = figures.problem;
    }
    if (all || only.count("page_flood") != 0) {
        std::cerr << "kvbench: " << PAGE_LOADS_PER_S << " page loads a second while kvmqtt publishes\n";
        page_flood_run();
    }
    if (all || only.count("fleet") != 0) {
        std::cerr << "kvbench: a fleet of stations, scraped and publishing\n";
        fleet_run(bin, temp);
    }
    server_pids[0] = 0;
    server_pids[1] = 0;
    server.reset();
    slept_server.reset();
    std::error_code ignored;
    fs::remove_all(temp, ignored);
    print_table();
    return 0;
}

}  // namespace

}  // namespace kelvara::bench

int main(int argc, char** argv)
{
    namespace bench = kelvara::bench;
    benchmark::Initialize(&argc, argv);
    std::error_code error;
    bench::bin = std::filesystem::read_symlink("/proc/self/exe", error).parent_path().string();
    for (int i = 1; i < argc; i += 2) {
        const std::string arg = argv[i];
        if (i + 1 >= argc || (arg != "--bin" && arg != "--runs" && arg != "--only")) {
            std::cerr << "usage: kvbench [benchmark options] [--bin DIR] [--runs N] "
                         "[--only startup,page_flood,history,fleet]\n";
            return 2;
        }
        if (arg == "--bin")
            bench::bin = argv[i + 1];
        else if (arg == "--only") {
            std::istringstream rows(argv[i + 1]);
            for (std::string row; std::getline(rows, row, ',');) {
                if (row != "startup" && row != "page_flood" && row != "history" && row != "fleet") {
                    std::cerr << "kvbench: --only takes startup, page_flood, history and fleet, not " << row << "\n";
                    return 2;
                }
                bench::only.insert(row);
            }
        }
        else
            bench::runs = std::clamp(kelvara::read_decimal(argv[i + 1]), 3, 1000);
    }
    return bench::run_bench();
}
