#include "mqtt/kvmqtt_run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string_view>
#include <thread>

#include <mosquitto.h>
#include <unistd.h>

#include "common/environment.h"
#include "common/decimal.h"
#include "common/status_text.h"
#include "common/version.h"
#include "common/version_option.h"
#include "config/mqtt_files.h"
#include "mqtt/kvmqtt_options.h"
#include "mqtt/reconnect_backoff.h"
#include "mqtt/station_publisher.h"
#include "net/server_address.h"
#include "net/server_exchange.h"
#include "net/temp_records.h"

namespace kelvara {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// An attempt whose socket neither connects nor fails (a host that drops the
// packets) is given up after this long.
constexpr std::chrono::seconds CONNECT_LIMIT{10};
// The longest the loop sleeps: how late a stop or the next step can be.
constexpr milliseconds LOOP_SLICE{1000};
// How long a clean stop waits for the broker to take "offline".
constexpr milliseconds STOP_LIMIT{2000};

// "HOST" or "HOST:PORT" (already checked by the loader); port_default when
// the port is not given.
void split_address(const std::string& address, int port_default, std::string& host, int& port)
{
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos) {
        host = address;
        port = port_default;
        return;
    }
    host = address.substr(0, colon);
    port = std::stoi(address.substr(colon + 1));
}

// The readings of first..last from kvserver; every sensor STATUS_NO_ANSWER
// when no good reply comes within wait.
Readings read_kvserver(const sockaddr_in& server, int first, int last, milliseconds wait)
{
    return ask_kvserver(server, false, first, last, wait).value_or(failed_readings(first, last, STATUS_NO_ANSWER));
}

// Sleeps until deadline, LOOP_SLICE at most; a signal ends it early.
void nap_until(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left > milliseconds(0))
        std::this_thread::sleep_for(std::min(left, LOOP_SLICE));
}

class Kvmqtt {
public:
    Kvmqtt(const KvmqttSetup& setup, const sockaddr_in& kvserver, std::ostream& log)
        : setup_(setup), kvserver_(kvserver), log_(log),
          publisher_(setup.station, setup.discovery, setup.kvserver, log),
          link_(setup.broker, station_status_message(setup.station, false))
    {
    }

    const std::string& setup_error() const { return link_.setup_error(); }

    void run(const volatile std::sig_atomic_t& stop)
    {
        Clock::time_point next_attempt = Clock::now();
        Clock::time_point attempt_started = next_attempt;
        Clock::time_point next_reading = next_attempt;
        const auto interval = std::chrono::duration_cast<Clock::duration>(setup_.cycle);
        while (stop == 0) {
            const Clock::time_point now = Clock::now();
            std::string reason;
            if (link_.state() == MosquittoLink::State::idle) {
                if (now < next_attempt) {
                    nap_until(next_attempt);
                    continue;
                }
                attempt_started = now;
                if (!link_.start_connect(reason)) {
                    next_attempt = failed(reason, false);
                    continue;
                }
            }
            const bool was_connected = link_.state() == MosquittoLink::State::connected;
            const auto slice = was_connected ? std::clamp(std::chrono::duration_cast<milliseconds>(next_reading - now),
                                                          milliseconds(0), LOOP_SLICE)
                                             : LOOP_SLICE;
            if (!link_.service(slice, reason)) {
                next_attempt = failed(reason, was_connected);
                continue;
            }
            if (link_.state() == MosquittoLink::State::connecting && Clock::now() - attempt_started > CONNECT_LIMIT) {
                link_.drop();
                next_attempt = failed("no answer within 10 s", false);
                continue;
            }
            if (link_.state() != MosquittoLink::State::connected)
                continue;
            if (!was_connected) {
                log_ << "kvmqtt: connected to broker " << broker_name() << '\n';
                log_.flush();
                down_ = false;
                backoff_.reset();
                publisher_.connected(link_);
                next_reading = Clock::now();
            }
            for (const auto& [topic, payload] : link_.take_messages())
                publisher_.message_arrived(link_, topic, payload);
            if (Clock::now() >= next_reading) {
                publisher_.publish_readings(link_, read_kvserver(kvserver_, publisher_.first_sensor(),
                                                                 publisher_.last_sensor(),
                                                                 milliseconds(setup_.reply_wait_ms)));
                next_reading += interval;
                // A cycle that ran late (a long stop of the machine) does not
                // bring a burst of catching up.
                if (next_reading < Clock::now())
                    next_reading = Clock::now() + interval;
            }
        }
        if (link_.state() == MosquittoLink::State::connected) {
            publisher_.stopping(link_);
            link_.disconnect(STOP_LIMIT);
        }
        else {
            link_.drop();
        }
    }

private:
    std::string broker_name() const { return setup_.broker.host + ':' + std::to_string(setup_.broker.port); }

    // An attempt failed, or the connection was lost: one log line when the
    // broker goes from reachable (or not yet tried) to not; then silence
    // until it is back. Returns when to try again.
    Clock::time_point failed(const std::string& reason, bool was_connected)
    {
        if (was_connected) {
            log_ << "kvmqtt: lost broker " << broker_name() << " (" << reason << "); reconnecting\n";
            backoff_.reset();
        }
        else if (!down_) {
            log_ << "kvmqtt: cannot reach broker " << broker_name() << " (" << reason
                 << "); trying again after 1 s, growing to 60 s\n";
        }
        log_.flush();
        down_ = true;
        return Clock::now() + backoff_.next_delay();
    }

    const KvmqttSetup& setup_;
    sockaddr_in kvserver_;
    std::ostream& log_;
    StationPublisher publisher_;
    MosquittoLink link_;
    ReconnectBackoff backoff_;
    bool down_ = false;
};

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
        if (config.sensors.empty() || config.sensor(n) != nullptr)
            station.sensors.push_back({n, config.display_name(n)});
    }
    setup.discovery = mqtt.discovery;

    BrokerSettings& broker = setup.broker;
    broker.host = mqtt.host;
    broker.port = mqtt.port;
    broker.client_id = mqtt.client_id.empty() ? "kelvara-" + station.id : mqtt.client_id;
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
    const std::string bound = config.server.bind_text.value_or("0.0.0.0");
    const std::string local = bound == "0.0.0.0" ? "127.0.0.1" : bound;
    split_address(mqtt.kvserver.empty() ? local : mqtt.kvserver, config.server.port.value_or(DEFAULT_SERVICE_PORT),
                  setup.kvserver_host, setup.kvserver_port);
    setup.kvserver = setup.kvserver_host + ':' + std::to_string(setup.kvserver_port);
    // A reading ends within an interval, so a silent kvserver shows by the
    // end of the interval after the one it went in.
    setup.reply_wait_ms = config.server.client_wait_ms.value_or(
        std::min(static_cast<int>(SERVER_REPLY_WAIT.count()), mqtt.interval_s * 1000));
    setup.cycle = std::chrono::seconds(mqtt.interval_s);
    return true;
}

int run_kvmqtt(int argc, const char* const* argv, const char* const* environment, std::ostream& out, std::ostream& log,
               const volatile std::sig_atomic_t& stop)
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

    StationConfig config;
    KvmqttSetup setup;
    std::string error;
    if (!load_station_config(choose_config_file(options.config_path, environment), config, error) ||
        !kvmqtt_setup(config, setup, error)) {
        log << error << '\n';
        return 1;
    }
    if (const char* cycle = environment_value(environment, CYCLE_VARIABLE)) {
        const int ms = read_decimal(cycle);
        if (ms > 0)
            setup.cycle = milliseconds(ms);
    }
    sockaddr_in kvserver{};
    if (!resolve_server_address(setup.kvserver_host.c_str(), setup.kvserver_port, kvserver)) {
        log << "kvmqtt: kvserver host " << setup.kvserver_host << " is not known\n";
        return 1;
    }

    mosquitto_lib_init();
    int status = 0;
    {
        Kvmqtt kvmqtt(setup, kvserver, log);
        if (!kvmqtt.setup_error().empty()) {
            log << "kvmqtt: " << kvmqtt.setup_error() << '\n';
            status = 1;
        }
        else {
            log << "kvmqtt: station " << setup.station.id << ", " << setup.station.sensors.size()
                << " sensors read through kvserver " << setup.kvserver << " every " << setup.station.interval.count()
                << " s, published to broker " << setup.broker.host << ':' << setup.broker.port << '\n';
            log.flush();
            kvmqtt.run(stop);
        }
    }
    mosquitto_lib_cleanup();
    return status;
}

}  // namespace kelvara
