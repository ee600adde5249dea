#include "mqtt/kvmqtt_run.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>

#include <arpa/inet.h>
#include <mosquitto.h>
#include <unistd.h>

#include "common/environment.h"
#include "common/decimal.h"
#include "common/version.h"
#include "common/version_option.h"
#include "config/mqtt_files.h"
#include "mqtt/forget_station.h"
#include "mqtt/kvmqtt_options.h"
#include "net/name_lookup.h"
#include "mqtt/publish_loop.h"
#include "mqtt/station_publisher.h"
#include "mqtt/station_session.h"
#include "net/client_wait.h"
#include "net/host_port.h"
#include "net/server_address.h"
#include "net/server_exchange.h"
#include "net/temp_records.h"

namespace kelvara {

namespace {

using std::chrono::milliseconds;

// "HOST" or "HOST:PORT", the loader's check passed; port_default when the
// port is not given. False for an address that check refuses, which only a
// configuration built without the loader can hold.
bool split_address(const std::string& address, int port_default, std::string& host, int& port)
{
    const std::optional<HostAndPort> parts = split_host_port(address);
    if (!parts)
        return false;
    host = std::string(parts->host);
    port = parts->port.value_or(port_default);
    return true;
}

// HOST:PORT as log lines name a peer, an IPv6 address in brackets.
std::string host_and_port(const std::string& host, int port)
{
    return (host.find(':') != std::string::npos ? '[' + host + ']' : host) + ':' + std::to_string(port);
}

}  // namespace

bool kvmqtt_setup(const StationConfig& config, KvmqttSetup& setup, std::string& error)
{
    const MqttSettings& mqtt = config.mqtt;
    StationDescription& station = setup.station;
    station.id = config.station.id.empty() ? default_station_id() : config.station.id;
    station.name = config.station.name.empty() ? station.id : config.station.name;
    station.topic_prefix = mqtt.topic_prefix;
    station.discovery_prefix = mqtt.discovery_prefix;
    station.interval = std::chrono::seconds(mqtt.interval_s);
    station.version = KELVARA_VERSION;
    station.sensors.clear();
    for (int n = config.first_fitted(); n <= config.last_fitted(); ++n) {
        const SensorSetting* listed = config.sensor(n);
        if (config.sensors.empty() || listed != nullptr)
            station.sensors.push_back(
                {n, config.display_name(n), listed != nullptr ? SensorBand{listed->low, listed->high} : SensorBand{}});
    }
    setup.discovery = mqtt.discovery;

    BrokerSettings& broker = setup.broker;
    broker.host = mqtt.host;
    broker.port = mqtt.port;
    broker.client_id = mqtt.client_id.empty() ? default_client_id(station.id) : mqtt.client_id;
    broker.username = mqtt.username;
    // The password and the TLS files are checked here, at start, not met at
    // every connection attempt.
    if (!read_mqtt_files(config, broker.password, error))
        return false;
    broker.tls = mqtt.tls.has_value();
    if (mqtt.tls) {
        broker.ca_file = mqtt.tls->ca_file.path;
        broker.cert_file = mqtt.tls->cert_file.path;
        broker.key_file = mqtt.tls->key_file.path;
    }

    // Where kvserver listens: the [server] section's address and port unless
    // [mqtt] names another.
    const std::string address = mqtt.kvserver.empty() ? configured_kvserver(config.server) : mqtt.kvserver;
    if (!split_address(address, config.server.port.value_or(DEFAULT_SERVICE_PORT), setup.kvserver_host,
                       setup.kvserver_port)) {
        error = "kvmqtt: kvserver " + address + " is not HOST or HOST:PORT with a port 1 to 65535";
        return false;
    }
    setup.kvserver = host_and_port(setup.kvserver_host, setup.kvserver_port);
    // A reading ends within an interval, so a silent kvserver shows by the
    // end of the interval after the one it went in, whatever client_wait says.
    const milliseconds interval(static_cast<milliseconds::rep>(mqtt.interval_s) * 1000);
    setup.reply_wait_ms = static_cast<int>(std::min(client_wait(config.server.client_wait_ms), interval).count());
    setup.cycle = std::chrono::seconds(mqtt.interval_s);
    setup.offsets = offset_words(config);
    return true;
}

namespace {

// Reads the command line and the configuration into setup. The exit status
// when the program ends here (usage, version, a bad setting), else nothing.
std::optional<int> start(int argc, const char* const* argv, const char* const* environment, std::ostream& out,
                         std::ostream& log, KvmqttSetup& setup)
{
    if (version_requested(argc, argv)) {
        print_version(out, "kvmqtt");
        return 0;
    }
    KvmqttOptions options;
    const std::string wrong = parse_kvmqtt_args(argc, argv, options);
    const char* program = argc > 0 ? argv[0] : "kvmqtt";
    if (!wrong.empty()) {
        log << "kvmqtt: " << wrong << '\n';
        print_kvmqtt_usage(log, program);
        return 1;
    }
    if (options.show_help) {
        print_kvmqtt_usage(out, program);
        return 0;
    }
    // Every setting is read and checked here, before anything is started.
    StationConfig config;
    std::string error;
    if (!load_station_config(choose_config_file(options.config_path, environment), config, error) ||
        !kvmqtt_setup(config, setup, error)) {
        log << error << '\n';
        return 1;
    }
    setup.forget = options.forget;
    if (const char* cycle = environment_value(environment, CYCLE_VARIABLE)) {
        const int ms = read_decimal(cycle);
        if (ms > 0)
            setup.cycle = milliseconds(ms);
    }
    return std::nullopt;
}

// kvserver's address, looked up within NAME_LOOKUP_LIMIT. The exit status
// when there is none (0 when a stop came first), else nothing.
std::optional<int> find_kvserver(const KvmqttSetup& setup, std::ostream& log, const volatile std::sig_atomic_t& stop,
                                 SocketAddress& kvserver)
{
    // A name is looked up for its IPv4 address, as kvserver serves IPv4 by
    // default; an IPv6 address is taken as written.
    const bool ipv6 = setup.kvserver_host.find(':') != std::string::npos;
    const LookupResult found = look_up_host(setup.kvserver_host, !ipv6, NAME_LOOKUP_LIMIT, stop);
    if (found.outcome == LookupResult::Outcome::stopped)
        return 0;
    if (found.outcome == LookupResult::Outcome::timed_out) {
        log << "kvmqtt: kvserver host " << setup.kvserver_host << ": " << found.reason << '\n';
        return 1;
    }
    const std::optional<IpAddress> address =
        found.outcome == LookupResult::Outcome::found ? parse_ip_address(found.address.c_str()) : std::nullopt;
    if (address)
        kvserver = socket_address(*address, setup.kvserver_port);
    if (!address || !server_address_allowed(*address)) {
        log << "kvmqtt: kvserver host " << setup.kvserver_host << " is not known\n";
        return 1;
    }
    return std::nullopt;
}

int publish(const KvmqttSetup& setup, const SocketAddress& kvserver, std::ostream& log,
            const volatile std::sig_atomic_t& stop)
{
    MosquittoLink link(setup.broker, station_status_message(setup.station, false), stop, NAME_LOOKUP_LIMIT);
    if (!link.setup_error().empty()) {
        log << "kvmqtt: " << link.setup_error() << '\n';
        return 1;
    }
    log << "kvmqtt: station " << setup.station.id << ", " << setup.station.sensors.size()
        << " sensors read through kvserver " << setup.kvserver << " every " << setup.station.interval.count()
        << " s, published to broker " << host_and_port(setup.broker.host, setup.broker.port) << '\n';
    log.flush();
    StationPublisher publisher(setup.station, setup.discovery, setup.kvserver, log);
    publisher.watch_session(new_session_nonce());
    const milliseconds wait(setup.reply_wait_ms);
    const ReadKvserver read = [&kvserver, wait, &setup](int first, int last) {
        return read_through_server(kvserver, first, last, wait, &setup.offsets);
    };
    LoopSettings settings;
    settings.broker = host_and_port(setup.broker.host, setup.broker.port);
    settings.cycle = setup.cycle;
    settings.client_id = setup.broker.client_id;
    SteadyLoopClock clock;
    PublishLoop loop(settings, link, publisher, read, clock, log, stop);
    loop.run();
    return 0;
}

// -forget: a client id of its own, so that a kvmqtt still running as the
// station is not dropped by the broker, and no last will.
int forget(const KvmqttSetup& setup, std::ostream& log, const volatile std::sig_atomic_t& stop)
{
    BrokerSettings broker = setup.broker;
    broker.client_id += "-forget";
    MosquittoLink link(broker, MqttMessage{}, stop, NAME_LOOKUP_LIMIT);
    if (!link.setup_error().empty()) {
        log << "kvmqtt: " << link.setup_error() << '\n';
        return 1;
    }
    return forget_station(link, setup.station, host_and_port(broker.host, broker.port), FORGET_LIMIT, log, stop);
}

}  // namespace

int run_kvmqtt(int argc, const char* const* argv, const char* const* environment, std::ostream& out, std::ostream& log,
               const volatile std::sig_atomic_t& stop)
{
    KvmqttSetup setup;
    if (const std::optional<int> status = start(argc, argv, environment, out, log, setup))
        return *status;
    if (setup.forget) {
        mosquitto_lib_init();
        const int status = forget(setup, log, stop);
        mosquitto_lib_cleanup();
        return status;
    }
    SocketAddress kvserver;
    if (const std::optional<int> status = find_kvserver(setup, log, stop, kvserver))
        return *status;
    mosquitto_lib_init();
    const int status = publish(setup, kvserver, log, stop);
    mosquitto_lib_cleanup();
    return status;
}

}  // namespace kelvara
