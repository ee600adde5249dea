#pragma once
// The checks behind the station's settings, apart from the readers of its
// sections: a Checker that takes typed values from a TOML table and notes
// every problem as "FILE:LINE: what", the bounds of names and paths, and the
// checks of values that name things outside (topic prefixes, kvserver's
// address, the broker's host). Only the section readers of station_config.cpp
// use them.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "config/toml_mistake.h"

namespace kelvara::station_checks {

// Bounds that keep every name and path small enough for a log line, a label
// and a device buffer.
inline constexpr std::size_t MAX_NAME_BYTES = 100;
inline constexpr std::size_t MAX_ID_BYTES = 64;
inline constexpr std::size_t MAX_PATH_BYTES = 255;
inline constexpr double MAX_CLIENT_WAIT_S = 300.0;
inline constexpr double MIN_CLIENT_WAIT_S = 0.1;
inline constexpr int MAX_MQTT_INTERVAL_S = 86400;

// Ends the reading of one section (or one [[sensor]] table) at a problem
// after which its other keys cannot be judged; the other sections are still
// read, so that a check finds every problem the file's structure allows.
struct Problem {};

// A problem found, "FILE:LINE: what", with its line for the order.
struct Found {
    int line = 0;
    std::string text;
};

class Checker {
public:
    Checker(const std::string& file, std::string_view text, std::vector<Found>& found);

    // Notes a problem and reads on.
    void note(int line, const std::string& what) const;

    // Notes a problem and ends the section's reading.
    [[noreturn]] void fail(int line, const std::string& what) const;

    static int line_of(const toml::node& node) { return static_cast<int>(node.source().begin.line); }
    static int column_of(const toml::node& node) { return static_cast<int>(node.source().begin.column); }

    // Notes any key of table outside known, naming where it is.
    void only_keys(const toml::table& table, const std::string& where,
                   std::initializer_list<std::string_view> known) const;

    const toml::table* table(const toml::table& parent, std::string_view key, const std::string& what) const;

    // Each getter gives nothing for a key the table lacks, and notes a value
    // of the wrong type or out of range and gives nothing for it either.
    std::optional<std::string> string(const toml::table& table, std::string_view key, const std::string& what,
                                      std::size_t max_bytes, int* line = nullptr) const;

    std::optional<std::int64_t> integer(const toml::table& table, std::string_view key, const std::string& what,
                                        std::int64_t low, std::int64_t high) const;

    // A whole or decimal number; range checked by the caller.
    std::optional<double> number(const toml::table& table, std::string_view key, const std::string& what) const;

    std::optional<bool> boolean(const toml::table& table, std::string_view key, const std::string& what) const;

    int line(const toml::table& table, std::string_view key) const;

private:
    std::nullopt_t noted(const toml::node& node, const std::string& what) const;

    // "COM port must be a whole number, not a quoted text (column 7): write
    // it without quotes, as com = 3".
    std::nullopt_t wrong_type(const toml::node& node, std::string_view key, const std::string& must,
                              ValueKind wanted) const;

    const std::string& file_;
    std::string_view text_;
    std::vector<Found>& found_;
};

// A [[sensor]] table's low and high (degrees Celsius, each optional): each
// within MIN_BAND_CELSIUS to MAX_BAND_CELSIUS, low below high when both are
// given. A value refused is noted and left unset.
void read_band(const Checker& check, const toml::table& table, std::optional<double>& low,
               std::optional<double>& high);

bool is_id_character(char c);

bool is_station_id(const std::string& id);

bool has_space_or_control(const std::string& text);

// A prefix the broker would refuse, or one that would give topics other than
// the documented PREFIX/ID/...: kvmqtt would otherwise be dropped and retry
// for ever, or publish where no one looks.
bool good_topic_prefix(const Checker& check, const toml::table& table, std::string_view key, const std::string& prefix);

bool good_kvserver_address(const Checker& check, const toml::table& table, const std::string& address);

// The broker's host is a name or an address alone: "broker.lan:8883" was
// looked up as a name and failed at every attempt, for ever.
bool good_broker_host(const Checker& check, const toml::table& table, const std::string& host);

}  // namespace kelvara::station_checks
