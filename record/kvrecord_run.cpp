/*
 * Turns the command line and the station configuration into a KvrecordSetup, then runs a Recorder
 * on it. start handles the version request, usage and bad arguments, loads the configuration file
 * and calls kvrecord_setup. kvrecord_setup copies the history settings, picks the recorded sensors
 * and parses kvserver's address into a sockaddr_in. run_kvrecord logs one summary line and wraps
 * read_through_server in a ReadSensors closure over setup. It then runs one cycle (with once) or
 * the loop until stop becomes non-zero.
 */
#include "record/kvrecord_run.h"

#include <algorithm>
#include <optional>

#include <arpa/inet.h>

#include "common/version_option.h"
#include "net/client_wait.h"
#include "net/host_port.h"
#include "net/server_address.h"
#include "record/kvrecord_options.h"

namespace kelvara {

using std::chrono::milliseconds;

bool kvrecord_setup(const StationConfig& config, KvrecordSetup& setup, std::string& error)
{
    const HistorySettings& history = config.history;
    RecordSettings& record = setup.record;
    record.database = history.database.path;
    record.retention.raw_days = history.raw_days;
    record.retention.summary_days = history.summary_days;
    record.meta.interval_s = history.interval_s;
    // An empty station id falls back to default_station_id(), and an empty name falls back to the
    // id.
    record.meta.station_id = config.station.id.empty() ? default_station_id() : config.station.id;
    record.meta.station_name = config.station.name.empty() ? record.meta.station_id : config.station.name;
    // A sensor is recorded when the configuration lists none at all, or when config.sensor(n)
    // finds it; listing only 2 and 5 records just those two.
    for (int n = 1; n <= SENSOR_COUNT; ++n)
        record.sensors[Readings::slot(n)] = config.sensors.empty() || config.sensor(n) != nullptr;
    record.cycle = std::chrono::seconds(history.interval_s);

    // kvserver's own address from [server]: an address as written, never a
    // name, so no lookup can hold the start.
    record.kvserver = configured_kvserver(config.server);
    const std::optional<HostAndPort> parts = split_host_port(record.kvserver);
    setup.kvserver = sockaddr_in{};
    setup.kvserver.sin_family = AF_INET;
    // Refused when the text does not split, has no port, is not a dotted IPv4 literal (inet_pton
    // returns 1 only for that) or is refused by server_address_allowed.
    if (!parts || !parts->port ||
        ::inet_pton(AF_INET, std::string(parts->host).c_str(), &setup.kvserver.sin_addr) != 1 ||
        !server_address_allowed(setup.kvserver.sin_addr.s_addr)) {
        error = "kvrecord: kvserver " + record.kvserver + " is not an IPv4 address and port kvrecord can ask";
        return false;
    }
    // The port is stored in network byte order only after every check passed; inet_pton already
    // filled sin_addr.
    setup.kvserver.sin_port = htons(static_cast<std::uint16_t>(*parts->port));
    // A reading ends within an interval, whatever client_wait says.
    setup.reply_wait = std::min(client_wait(config.server.client_wait_ms), milliseconds(record.cycle));
    setup.offsets = offset_words(config);
    return true;
}

namespace {

// Reads the command line and the configuration into setup. The exit status
// when the program ends here (usage, version, a bad setting), else nothing.
std::optional<int> start(int argc, const char* const* argv, const char* const* environment, std::ostream& out,
                         std::ostream& log, KvrecordSetup& setup, bool& once)
{
    if (version_requested(argc, argv)) {
        print_version(out, "kvrecord");
        return 0;
    }
    KvrecordOptions options;
    const std::string wrong = parse_kvrecord_args(argc, argv, options);
    // With argc 0 the usage text names "kvrecord".
    const char* program = argc > 0 ? argv[0] : "kvrecord";
    if (!wrong.empty()) {
        log << "kvrecord: " << wrong << '\n';
        print_kvrecord_usage(log, program);
        return 1;
    }
    if (options.show_help) {
        print_kvrecord_usage(out, program);
        return 0;
    }
    StationConfig config;
    std::string error;
    // The configuration is loaded before kvrecord_setup runs, and either failure leaves its
    // message in error.
    if (!load_station_config(choose_config_file(options.config_path, environment), config, error) ||
        !kvrecord_setup(config, setup, error)) {
        log << error << '\n';
        return 1;
    }
    once = options.once;
    return std::nullopt;
}

}  // namespace

int run_kvrecord(int argc, const char* const* argv, const char* const* environment, std::ostream& out,
                 std::ostream& log, const volatile std::sig_atomic_t& stop)
{
    KvrecordSetup setup;
    bool once = false;
    // An engaged status means the program ends here with it.
    if (const std::optional<int> status = start(argc, argv, environment, out, log, setup, once))
        return *status;
    const RecordSettings& record = setup.record;
    const int sensors = static_cast<int>(std::count(record.sensors.begin(), record.sensors.end(), true));
    log << "kvrecord: station " << record.meta.station_id << ", " << sensors << " sensors read through kvserver "
        << record.kvserver << " every " << record.meta.interval_s << " s, recorded in " << record.database << " (raw "
        << record.retention.raw_days << " days, hourly " << record.retention.summary_days << " days)\n"
        << std::flush;
    // The closure holds setup by reference; setup is a local that outlives recorder, so every read
    // sees the parsed address, wait and offsets.
    const ReadSensors read = [&setup](int first, int last) {
        return read_through_server(setup.kvserver, first, last, setup.reply_wait, &setup.offsets);
    };
    SystemRecordClock clock;
    Recorder recorder(setup.record, read, clock, log);
    if (once)
        return recorder.cycle() ? 0 : 1;
    // run returns only after stop becomes non-zero, and the status is then 0.
    recorder.run(stop);
    return 0;
}

}  // namespace kelvara
