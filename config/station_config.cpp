/*
 * Reads the station's TOML settings into a StationConfig: it chooses which file to read, loads it
 * within a size bound, parses it and hands each top-level section to its own reader. The readers
 * note problems through one shared Checker, and a reader that meets a problem it cannot read past
 * throws Problem, which ends only that section. Problems are sorted by line and handed out
 * together. On any problem the config keeps what was read but file stays empty, which tells a
 * loaded file from defaults. The helpers at the end derive values other programs need from the
 * result.
 */
#include "config/station_config.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <toml++/toml.h>

#include "common/com_port.h"
#include "common/environment.h"
#include "common/settings_file.h"
#include "common/temperature.h"
#include "config/bus_keys.h"
#include "config/history_section.h"
#include "config/station_checks.h"
#include "config/toml_mistake.h"
#include "net/port_number.h"
#include "net/temp_records.h"

namespace kelvara {

const char* const DEFAULT_CONFIG_PATH = KELVARA_DEFAULT_CONFIG_PATH;

namespace {

// The checks the section readers build on; they live apart, in station_checks.
using namespace station_checks;

// station.id starts as the host-derived id, so a missing [station] or a refused id leaves it set.
void read_station(const Checker& check, const toml::table& root, const std::string& host_name, StationSettings& station)
{
    station.id = host_name;
    const toml::table* table = check.table(root, "station", "[station]");
    if (table == nullptr)
        return;
    check.only_keys(*table, " in [station]", {"name", "id"});
    if (auto name = check.string(*table, "name", "station name", MAX_NAME_BYTES))
        station.name = *name;
    if (auto id = check.string(*table, "id", "station id", MAX_ID_BYTES)) {
        // The id is a topic level and a part of ids: no '$', '+', '#' or '/'.
        if (!is_station_id(*id))
            check.note(check.line(*table, "id"), "station id may hold only letters, digits, '-' and '_'");
        else
            station.id = *id;
    }
}

void read_bus(const Checker& check, const toml::table& root, BusSettings& bus)
{
    const toml::table* table = check.table(root, "bus", "[bus]");
    if (table == nullptr)
        return;
    check.only_keys(*table, " in [bus]", {"com", "device", "await_conversion", "kind", "adapter"});
    if (auto com = check.integer(*table, "com", "COM port", FIRST_COM_PORT, LAST_COM_PORT))
        bus.com_port = static_cast<int>(*com);
    // device and await_conversion are assigned straight from their getters, so an absent or
    // refused value leaves them unset.
    bus.device = check.string(*table, "device", "device", MAX_PATH_BYTES);
    bus.await_conversion = check.boolean(*table, "await_conversion", "await_conversion");
    read_bus_kind(check, *table, bus);
}

void read_sensors(const Checker& check, const toml::table& root, std::vector<SensorSetting>& sensors,
                  std::array<SensorChip, SENSOR_COUNT>& chips)
{
    const toml::node* node = root.get("sensor");
    if (node == nullptr)
        return;
    const toml::array* list = node->as_array();
    // A "sensor" key that is not an array cannot be read at all, so the section ends here.
    if (list == nullptr)
        check.fail(Checker::line_of(*node), "sensors are given as [[sensor]] tables");
    for (const toml::node& entry : *list) {
        const toml::table* table = entry.as_table();
        if (table == nullptr) {
            // A single entry that is not a table is skipped, and the other entries are still read.
            check.note(Checker::line_of(entry), "sensors are given as [[sensor]] tables");
            continue;
        }
        check.only_keys(*table, " in [[sensor]]",
                        {"number", "name", "offset", "low", "high", "chip", "resolution", "thermostat", "polarity"});
        SensorSetting sensor;
        const auto number = check.integer(*table, "number", "sensor number", 1, SENSOR_COUNT);
        // A missing number is noted at the table's own line, and a refused one was already noted
        // by the getter. Either way number becomes 0, which keeps the sensor out of chips and out
        // of the duplicate test.
        if (!table->contains("number"))
            check.note(Checker::line_of(*table), "[[sensor]] needs a number, 1 to 8");
        sensor.number = number ? static_cast<int>(*number) : 0;
        if (auto name = check.string(*table, "name", "sensor name", MAX_NAME_BYTES))
            sensor.name = *name;
        if (auto offset = check.number(*table, "offset", "offset")) {
            // -20 and 20 themselves are in the range.
            if (std::fabs(*offset) > MAX_OFFSET_CELSIUS)
                check.note(check.line(*table, "offset"), "offset must be -20 to 20 degrees Celsius");
            // The offset is stored even after the range note; that note already makes the load
            // fail.
            sensor.offset_celsius = *offset;
            sensor.offset_word = word_units_from_celsius(*offset);
        }
        read_band(check, *table, sensor.low, sensor.high);
        SensorChip chip;
        read_sensor_chip(check, *table, chip);
        // read_thermostat must follow read_band, since it uses the sensor's low and high.
        read_thermostat(check, *table, sensor, chip);
        // Number 3 stores its chip at index 2; the getter's range of 1 to SENSOR_COUNT keeps the
        // index inside the array.
        if (sensor.number != 0)
            chips[static_cast<std::size_t>(sensor.number - 1)] = chip;
        // Each sensor is compared with those before it, so the second of two alike is the one
        // noted; it is still appended.
        for (const SensorSetting& earlier : sensors) {
            if (sensor.number != 0 && earlier.number == sensor.number)
                check.note(check.line(*table, "number"),
                           "sensor " + std::to_string(sensor.number) + " is listed twice");
            if (!sensor.name.empty() && earlier.name == sensor.name)
                check.note(check.line(*table, "name"), "sensor name \"" + sensor.name + "\" is given twice");
        }
        sensors.push_back(sensor);
    }
    // The sort lets first_fitted and last_fitted read the ends of the list; sensors with number 0,
    // which arise only with a noted problem, sort first.
    std::sort(sensors.begin(), sensors.end(),
              [](const SensorSetting& a, const SensorSetting& b) { return a.number < b.number; });
}

void read_server(const Checker& check, const toml::table& root, ServerSettings& server)
{
    const toml::table* table = check.table(root, "server", "[server]");
    if (table == nullptr)
        return;
    check.only_keys(*table, " in [server]", {"port", "bind", "client_wait", "trusted"});
    if (auto port = check.integer(*table, "port", "server port", FIRST_SERVICE_PORT, LAST_PORT_NUMBER))
        server.port = static_cast<int>(*port);
    if (auto bind = check.string(*table, "bind", "bind address", MAX_NAME_BYTES)) {
        in_addr address{};
        in6_addr v6{};
        // An IPv4 address is kept in binary form, as inet_pton gives it, as well as in bind_text;
        // an IPv6 address is kept only in bind_text.
        if (::inet_pton(AF_INET, bind->c_str(), &address) == 1)
            server.bind_address = address.s_addr;
        else if (::inet_pton(AF_INET6, bind->c_str(), &v6) != 1)
            check.fail(check.line(*table, "bind"), "bind address must be a dotted IPv4 address or an IPv6 address");
        server.bind_text = *bind;
    }
    if (auto wait = check.number(*table, "client_wait", "client_wait")) {
        if (*wait < MIN_CLIENT_WAIT_S || *wait > MAX_CLIENT_WAIT_S)
            check.fail(check.line(*table, "client_wait"), "client_wait must be 0.1 to 300 seconds");
        // Seconds become rounded milliseconds: 0.1 gives 100, and 2.5 gives 2500.
        server.client_wait_ms = static_cast<int>(std::lround(*wait * 1000.0));
    }
    if (const toml::node* node = table->get("trusted")) {
        const toml::array* list = node->as_array();
        const std::string what = "trusted must be a list of at most " + std::to_string(ServerSettings::MAX_TRUSTED) +
                                 " IP addresses, as strings";
        // A list of more than MAX_TRUSTED entries ends the section before any entry is looked at.
        if (list == nullptr || list->size() > ServerSettings::MAX_TRUSTED)
            check.fail(Checker::line_of(*node), what);
        std::vector<std::string> trusted;
        for (const toml::node& entry : *list) {
            const auto* text = entry.as_string();
            if (text == nullptr)
                check.fail(Checker::line_of(entry), what);
            in6_addr address{};
            // An in6_addr is large enough for either form, so one buffer serves both tries.
            if (::inet_pton(AF_INET, text->get().c_str(), &address) != 1 &&
                ::inet_pton(AF_INET6, text->get().c_str(), &address) != 1)
                check.fail(Checker::line_of(entry), "trusted: \"" + text->get() + "\" is not an IP address");
            trusted.push_back(text->get());
        }
        // The list is assigned only after every entry passed; any failure above throws and leaves
        // server.trusted as it was.
        server.trusted = std::move(trusted);
    }
}

// [mqtt.tls]: the CA the broker's certificate must chain to, and the
// client's own certificate and key, which go together.
MqttTls read_mqtt_tls(const Checker& check, const toml::table& tls)
{
    check.only_keys(tls, " in [mqtt.tls]", {"ca_file", "cert_file", "key_file"});
    MqttTls settings;
    int line = 0;
    // line is reused for each key, and each ConfiguredPath keeps the line of its own key for later
    // messages about that file.
    if (auto ca = check.string(tls, "ca_file", "ca_file", MAX_PATH_BYTES, &line))
        settings.ca_file = ConfiguredPath{*ca, line};
    else if (!tls.contains("ca_file"))
        check.note(Checker::line_of(tls), "[mqtt.tls] needs ca_file");
    if (auto cert = check.string(tls, "cert_file", "cert_file", MAX_PATH_BYTES, &line))
        settings.cert_file = ConfiguredPath{*cert, line};
    if (auto key = check.string(tls, "key_file", "key_file", MAX_PATH_BYTES, &line))
        settings.key_file = ConfiguredPath{*key, line};
    // Exactly one of the two being given is noted, at the line of the one that is.
    if (settings.cert_file.path.empty() != settings.key_file.path.empty())
        check.note(settings.cert_file.path.empty() ? settings.key_file.line : settings.cert_file.line,
                   "cert_file and key_file go together");
    return settings;
}

void read_mqtt(const Checker& check, const toml::table& root, const std::string& station_id, MqttSettings& mqtt)
{
    // The client id's default comes from the station id, so read_station must run first;
    // parse_station_config calls the readers in that order.
    mqtt.client_id = default_client_id(station_id);
    const toml::table* table = check.table(root, "mqtt", "[mqtt]");
    if (table == nullptr)
        return;
    mqtt.present = true;
    check.only_keys(*table, " in [mqtt]",
                    {"host", "port", "client_id", "username", "password_file", "tls", "topic_prefix",
                     "discovery_prefix", "discovery", "interval", "kvserver"});
    if (auto host = check.string(*table, "host", "broker host", MAX_NAME_BYTES)) {
        if (good_broker_host(check, *table, *host))
            mqtt.host = *host;
    }
    // The port is read here but set after tls, because its default depends on whether [mqtt.tls]
    // was given.
    const auto port = check.integer(*table, "port", "broker port", FIRST_PORT_NUMBER, LAST_PORT_NUMBER);
    if (auto id = check.string(*table, "client_id", "client_id", MAX_ID_BYTES)) {
        if (has_space_or_control(*id))
            check.note(check.line(*table, "client_id"), "client_id must not hold spaces or control characters");
        mqtt.client_id = *id;
    }
    if (auto user = check.string(*table, "username", "username", MAX_NAME_BYTES))
        mqtt.username = *user;
    int line = 0;
    if (auto file = check.string(*table, "password_file", "password_file", MAX_PATH_BYTES, &line))
        mqtt.password_file = ConfiguredPath{*file, line};
    if (!mqtt.password_file.path.empty() && mqtt.username.empty())
        check.note(mqtt.password_file.line, "password_file needs a username");
    if (const toml::table* tls = check.table(*table, "tls", "[mqtt.tls]"))
        mqtt.tls = read_mqtt_tls(check, *tls);
    // Without a port, TLS gives 8883 and a plain connection 1883, the usual MQTT ports.
    mqtt.port = port ? static_cast<int>(*port) : (mqtt.tls ? 8883 : 1883);
    if (auto prefix = check.string(*table, "topic_prefix", "topic_prefix", MAX_NAME_BYTES)) {
        if (good_topic_prefix(check, *table, "topic_prefix", *prefix))
            mqtt.topic_prefix = *prefix;
    }
    if (auto prefix = check.string(*table, "discovery_prefix", "discovery_prefix", MAX_NAME_BYTES)) {
        if (good_topic_prefix(check, *table, "discovery_prefix", *prefix))
            mqtt.discovery_prefix = *prefix;
    }
    if (auto on = check.boolean(*table, "discovery", "discovery"))
        mqtt.discovery = *on;
    if (auto interval = check.integer(*table, "interval", "interval", 1, MAX_MQTT_INTERVAL_S))
        mqtt.interval_s = static_cast<int>(*interval);
    if (auto address = check.string(*table, "kvserver", "kvserver", MAX_NAME_BYTES)) {
        if (good_kvserver_address(check, *table, *address))
            mqtt.kvserver = *address;
    }
}

}  // namespace

// A linear search over the listed sensors; null when sensor n is not listed.
const SensorSetting* StationConfig::sensor(int n) const
{
    for (const SensorSetting& s : sensors) {
        if (s.number == n)
            return &s;
    }
    return nullptr;
}

// Sensor 4 without a name is shown as "Sensor 4".
std::string StationConfig::display_name(int n) const
{
    const SensorSetting* s = sensor(n);
    if (s != nullptr && !s->name.empty())
        return s->name;
    return "Sensor " + std::to_string(n);
}

// These rely on sensors being sorted by number; with none listed, the full range 1 to SENSOR_COUNT
// is given.
int StationConfig::first_fitted() const
{
    return sensors.empty() ? 1 : sensors.front().number;
}

int StationConfig::last_fitted() const
{
    return sensors.empty() ? SENSOR_COUNT : sensors.back().number;
}

namespace {

ConfigChoice named_config(const char* path)
{
    // "none" reads nothing; an empty name (-config "") is named and refused.
    if (std::strcmp(path, NO_CONFIG) == 0)
        return ConfigChoice{"", false};
    return ConfigChoice{path, true};
}

}  // namespace

// The command line wins even with an empty path, then the environment variable when it is set and
// not empty, then default_path. Only the default and "none" come back not named, and
// load_station_config accepts a missing file only when it is not named.
ConfigChoice choose_config_file(const char* command_line_path, const char* const* environment, const char* default_path)
{
    if (command_line_path != nullptr)
        return named_config(command_line_path);
    const char* from_environment = environment_value(environment, CONFIG_VARIABLE);
    if (from_environment != nullptr && *from_environment != '\0')
        return named_config(from_environment);
    return ConfigChoice{default_path, false};
}

bool parse_station_config(std::string_view text, const std::string& file_name, const std::string& host_name,
                          StationConfig& config, std::vector<std::string>& problems)
{
    // config is reset first, so no value from an earlier call survives.
    config = StationConfig{};
    std::vector<Found> found;
    const Checker check(file_name, text, found);
    // Each section on its own, so that a problem in one leaves the others read.
    const auto section = [&check](const auto& read) {
        try {
            read();
        }
        catch (const Problem&) {
        }
    };
    toml::table root;
    try {
        root = toml::parse(text, file_name);
    }
    catch (const toml::parse_error& bad) {
        // The parser stops at its first mistake: there is no reading on.
        const toml::source_position at = bad.source().begin;
        check.note(static_cast<int>(at.line),
                   toml_syntax_words(text, static_cast<int>(at.line), static_cast<int>(at.column), bad.description()));
    }
    // The sections are read only when parsing succeeded; after a syntax error root stays an empty
    // table.
    if (found.empty()) {
        check.only_keys(root, "", {"station", "bus", "sensor", "server", "mqtt", "history"});
        section([&] { read_station(check, root, host_name, config.station); });
        section([&] { read_bus(check, root, config.bus); });
        section([&] { read_sensors(check, root, config.sensors, config.chips); });
        section([&] { read_server(check, root, config.server); });
        section([&] { read_mqtt(check, root, config.station.id, config.mqtt); });
        section([&] { read_history(check, root, config.history); });
    }
    // stable_sort keeps problems on the same line in the order they were found.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.line < b.line; });
    for (Found& problem : found)
        problems.push_back(std::move(problem.text));
    // With problems, config keeps what could be read (for the check of the
    // files [mqtt] names) but names no file.
    if (!found.empty())
        return false;
    config.file = file_name;
    return true;
}

bool parse_station_config(std::string_view text, const std::string& file_name, const std::string& host_name,
                          StationConfig& config, std::string& error)
{
    std::vector<std::string> problems;
    const bool good = parse_station_config(text, file_name, host_name, config, problems);
    if (!good) {
        // Unlike the vector form, this form clears config on failure, so its caller gets no partly
        // read settings.
        config = StationConfig{};
        error = problems.front();
    }
    return good;
}

bool load_station_config(const ConfigChoice& choice, StationConfig& config, std::vector<std::string>& problems)
{
    config = StationConfig{};
    // An empty path that is not named is the "none" choice and reads as all defaults; a named
    // empty path, as from -config "", is an error.
    if (choice.path.empty()) {
        if (choice.named)
            problems.push_back(EMPTY_CONFIG_NAME);
        return !choice.named;
    }
    SettingsFile file = read_settings_file(choice.path, MAX_CONFIG_BYTES);
    if (!file.read) {
        // A default file that does not exist means defaults; a named file that does not exist is
        // an error.
        if (!choice.named && file.missing)
            return true;
        problems.push_back(choice.path + ": " + file.problem);
        return false;
    }
    // The default station id comes from the host name at the time of loading.
    return parse_station_config(file.text, choice.path, default_station_id(), config, problems);
}

bool load_station_config(const ConfigChoice& choice, StationConfig& config, std::string& error)
{
    std::vector<std::string> problems;
    const bool good = load_station_config(choice, config, problems);
    if (!good) {
        config = StationConfig{};
        error = problems.front();
    }
    return good;
}

std::string default_station_id()
{
    // gethostname is given one byte less than the zeroed buffer, so the name stays NUL-terminated
    // even when it is cut.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    std::string id;
    // Only the first label is used, with other bytes turned to '-': "lab-pc.example.org" gives
    // "lab-pc" and "my pc" gives "my-pc"; an empty result becomes "kelvara".
    for (const char* c = host; *c != '\0' && *c != '.' && id.size() < MAX_ID_BYTES; ++c)
        id += is_id_character(*c) ? *c : '-';
    return id.empty() ? std::string("kelvara") : id;
}

std::string default_client_id(const std::string& station_id)
{
    return "kelvara-" + station_id;
}

std::string configured_kvserver(const ServerSettings& server)
{
    const std::string bound = server.bind_text.value_or("0.0.0.0");
    std::string host = bound == "0.0.0.0" ? "127.0.0.1" : bound;
    // An IPv6 address in brackets, so that its colons are not the port's.
    if (host.find(':') != std::string::npos)
        host = "[" + std::string(host == "::" ? "::1" : host) + "]";
    return host + ':' + std::to_string(server.port.value_or(DEFAULT_SERVICE_PORT));
}

std::array<int, SENSOR_COUNT> offset_words(const StationConfig& config)
{
    std::array<int, SENSOR_COUNT> offsets{};
    // Sensors not listed keep a zero offset.
    for (const SensorSetting& sensor : config.sensors)
        offsets[static_cast<std::size_t>(sensor.number - 1)] = sensor.offset_word;
    return offsets;
}

}  // namespace kelvara
