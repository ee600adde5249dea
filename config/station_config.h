#pragma once
// The station's settings, as kelvara.toml gives them: the station's name and
// id, the bus, the fitted sensors with their names and offsets, kvserver's
// address, how long clients wait for kvserver, and the MQTT publisher.
//
// A setting the file leaves out stays unset (nullopt, or an empty list), so
// each program can put the command line and the environment above the file
// and the program's own default below it. Every key the file holds is checked; the
// first problem ends the load with one line "FILE:LINE: what is wrong".

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sensor_count.h"
#include "common/temperature.h"  // calibrated_word, for the users of offset_word

namespace kelvara {

// The file every program reads when neither -config nor KELVARA_CONFIG names
// one: kelvara/kelvara.toml in the installation's configuration folder.
extern const char* const DEFAULT_CONFIG_PATH;
inline constexpr const char* CONFIG_VARIABLE = "KELVARA_CONFIG";

// The largest calibration offset, in degrees Celsius either way.
inline constexpr double MAX_OFFSET_CELSIUS = 20.0;
// What a sensor's low and high may be: the chips' own range.
inline constexpr double MIN_BAND_CELSIUS = -55.0;
inline constexpr double MAX_BAND_CELSIUS = 125.0;

// A path the file names, with the line that names it, so that the program
// that opens it later can say where it came from.
struct ConfiguredPath {
    std::string path;
    int line = 0;
};

struct SensorSetting {
    int number = 0;               // 1 to SENSOR_COUNT
    std::string name;             // empty when the file gives none
    double offset_celsius = 0.0;  // added to the chip's reading
    // The offset in the temperature word's unit (1/256 degree), rounded.
    int offset_word = 0;
    // The band the calibrated reading should stay in, degrees Celsius
    // (MIN_BAND_CELSIUS to MAX_BAND_CELSIUS, low below high); unset: no bound.
    std::optional<double> low{};
    std::optional<double> high{};
};

// The chip a [[sensor]] names: "ds1621" (unset), "ds1631" or "ds1721", and
// its resolution in bits (9 to 12; a DS1621 has 9 only).
struct SensorChip {
    std::optional<std::string> chip;
    std::optional<int> resolution;
    // The chip's own thermostat: TH and TL written from high and low (both
    // then set), TOUT active high unless polarity = "low".
    bool thermostat = false;
    bool tout_active_high = true;
};

struct StationSettings {
    std::string name;  // empty when the file gives none
    std::string id;    // letters, digits, '-' and '_'; the host name by default
};

struct BusSettings {
    std::optional<int> com_port;           // 1 to 4
    std::optional<std::string> device;     // the device of that COM port
    std::optional<bool> await_conversion;  // poll each chip before reading it
    // "serial", "i2c" or "hwmon": the bus the device is, when not found from
    // the device itself; adapter is the I2C adapter number hwmon reads (0 to 1023).
    std::optional<std::string> kind;
    std::optional<int> adapter;
};

struct ServerSettings {
    std::optional<int> port;                    // 1024 to 65535
    std::optional<std::uint32_t> bind_address;  // an IPv4 one, network order
    std::optional<std::string> bind_text;       // as written: IPv4 or IPv6
    // How long kvpage and kvmqtt wait for kvserver's reply, in milliseconds.
    std::optional<int> client_wait_ms;
    // Sources with no reply budget, each an IPv4 or IPv6 address as written
    // (at most MAX_TRUSTED); empty: none. Unset: kvserver's default.
    std::optional<std::vector<std::string>> trusted;
    static constexpr std::size_t MAX_TRUSTED = 64;
};

struct MqttTls {
    ConfiguredPath ca_file;    // required when [mqtt.tls] is there
    ConfiguredPath cert_file;  // cert_file and key_file come together or not at all
    ConfiguredPath key_file;
};

struct MqttSettings {
    bool present = false;  // the file has an [mqtt] section
    std::string host = "localhost";
    int port = 1883;               // 8883 when TLS is on and the file names no port
    std::string client_id;         // default_client_id of the station id by default
    std::string username;          // empty: none
    ConfiguredPath password_file;  // the password is never in the file itself
    std::optional<MqttTls> tls;
    std::string topic_prefix = "kelvara";
    std::string discovery_prefix = "homeassistant";
    bool discovery = true;
    int interval_s = 60;
    // kvserver's address, "HOST" or "HOST:PORT"; empty: the publisher's default.
    std::string kvserver;
};

// The [history] section: where kvrecord keeps the readings, how often it
// takes them and how long it keeps them.
struct HistorySettings {
    bool present = false;  // the file has a [history] section
    ConfiguredPath database{"/var/lib/kelvara/history.sqlite", 0};
    int interval_s = 60;
    int raw_days = 8;        // raw readings, before they are folded into hours
    int summary_days = 400;  // hourly summaries
};

struct StationConfig {
    // The file the settings came from; empty when none was read.
    std::string file;
    StationSettings station;
    BusSettings bus;
    // The fitted sensors, by ascending number; empty when the file lists none.
    std::vector<SensorSetting> sensors;
    // Each sensor's chip, by sensor number (slot n - 1); unset where the file says none.
    std::array<SensorChip, SENSOR_COUNT> chips{};
    ServerSettings server;
    MqttSettings mqtt;
    HistorySettings history;

    bool from_file() const { return !file.empty(); }
    // The setting of sensor n, or nullptr when the file does not list it.
    const SensorSetting* sensor(int n) const;
    // The name the outputs show for sensor n: its configured name, else "Sensor N".
    std::string display_name(int n) const;
    // The lowest and highest fitted sensor; {1, SENSOR_COUNT} when none is listed.
    int first_fitted() const;
    int last_fitted() const;
};

// The name that, given as -config or KELVARA_CONFIG, reads no file at all,
// not even the default: everything as without a file. A file of that name
// is still ./none.
inline constexpr const char* NO_CONFIG = "none";

// Which file to read: the command line's -config (when given), else
// $KELVARA_CONFIG (when set and not empty), else default_path. A file named
// by either of the first two must exist; the default may be absent. An empty
// path reads nothing when it comes from NO_CONFIG (named false) and is
// refused when the command line gave it (named true).
struct ConfigChoice {
    std::string path;
    bool named = false;
};
ConfigChoice choose_config_file(const char* command_line_path, const char* const* environment,
                                const char* default_path = DEFAULT_CONFIG_PATH);

// The largest settings file read: far above any real station's, far below
// what would cost a page load noticeable time or memory.
inline constexpr std::size_t MAX_CONFIG_BYTES = 1024 * 1024;

// What -config "" is told: an empty name is no file, and "none" says that.
inline constexpr const char* EMPTY_CONFIG_NAME = "-config \"\": the settings file's name is empty: name a file, "
                                                 "or none to read no file";

// Parses a file's text (file_name only for messages and StationConfig::file).
// host_name is the station id's default. On success fills config and returns
// true; else appends every problem found, "FILE:LINE: what is wrong" each in
// the order of their lines, to problems and returns false, config holding
// what could be read but no file. A TOML syntax error is the only problem
// reported, as the parser stops there.
bool parse_station_config(std::string_view text, const std::string& file_name, const std::string& host_name,
                          StationConfig& config, std::vector<std::string>& problems);
// The same, with the first problem alone in error: what a program says as
// it stops.
bool parse_station_config(std::string_view text, const std::string& file_name, const std::string& host_name,
                          StationConfig& config, std::string& error);

// Reads the chosen file: only a regular file (or a link to one) of at most
// MAX_CONFIG_BYTES, opened without waiting; a directory, a FIFO, a device or a
// larger file is refused ("FILE: is a directory", "FILE: is not a regular
// file", "FILE: is larger than 1 MiB"). An unnamed default that does not
// exist gives the empty configuration (everything as without a file) and true.
bool load_station_config(const ConfigChoice& choice, StationConfig& config, std::vector<std::string>& problems);
bool load_station_config(const ConfigChoice& choice, StationConfig& config, std::string& error);

// The system's host name, as the station id's default: up to its first dot,
// every character outside letters, digits, '-' and '_' replaced by '-'.
std::string default_station_id();

// The MQTT client id of a station whose file names none: "kelvara-" and the
// station id.
std::string default_client_id(const std::string& station_id);

// Where kvserver listens by the station's file, as "host:port": [server]'s
// bind address, 127.0.0.1 for 0.0.0.0 or none (a kvserver bound to every
// address answers there), an IPv6 one in brackets ("[::1]" for "::"), and
// its port, 7323 for none. Its local readers
// (kvpage, kvmqtt) ask there.
std::string configured_kvserver(const ServerSettings& server);

// What kvserver adds to each sensor's word (slot i: sensor i+1): the file's
// offsets in the word's unit, 0 for a sensor it does not list. A reader of
// kvserver's replies checks their words against these.
std::array<int, SENSOR_COUNT> offset_words(const StationConfig& config);

}  // namespace kelvara
