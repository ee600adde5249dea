/*
 * Implements the Checker that takes typed values from a parsed TOML table, and the value checks
 * the section readers share. Each getter returns an empty optional both for an absent key and for
 * a refused value, noting the refused one as "FILE:LINE: what" in the caller's found vector. Only
 * fail throws: its Problem ends one section's reading. The Checker holds references to the file
 * name, the raw text and the vector, so all three must outlive it; wrong_type uses the raw text to
 * quote what was written.
 */
#include "config/station_checks.h"

#include <cmath>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "config/station_config.h"
#include "net/host_port.h"

namespace kelvara::station_checks {

Checker::Checker(const std::string& file, std::string_view text, std::vector<Found>& found)
    : file_(file), text_(text), found_(found)
{
}

// A line below 1 is reported as 1, so every message still reads as FILE:LINE.
void Checker::note(int line, const std::string& what) const
{
    const int at = line > 0 ? line : 1;
    found_.push_back(Found{at, file_ + ":" + std::to_string(at) + ": " + what});
}

// The thrown Problem carries nothing; the message is already in found, and parse_station_config's
// section wrapper catches it.
void Checker::fail(int line, const std::string& what) const
{
    note(line, what);
    throw Problem{};
}

void Checker::only_keys(const toml::table& table, const std::string& where,
                        std::initializer_list<std::string_view> known) const
{
    for (auto&& [key, node] : table) {
        bool found = false;
        for (std::string_view k : known)
            found = found || key.str() == k;
        if (!found) {
            // When the key has no line of its own (0), the line of its value is used.
            const int line = key.source().begin.line > 0 ? static_cast<int>(key.source().begin.line) : line_of(node);
            note(line, "unknown key \"" + std::string(key.str()) + "\"" + where);
        }
    }
}

const toml::table* Checker::table(const toml::table& parent, std::string_view key, const std::string& what) const
{
    const toml::node* node = parent.get(key);
    if (node == nullptr)
        return nullptr;
    // Callers pass what with its brackets, as "[mqtt.tls]"; substr(1, size - 2) gives "mqtt.tls"
    // for the hint.
    if (!node->is_table()) {
        // The hint names the table as its header does: [mqtt.tls], not [tls].
        wrong_type(*node, std::string_view(what).substr(1, what.size() - 2), what + " must be a table",
                   ValueKind::table);
        return nullptr;
    }
    return node->as_table();
}

std::optional<std::string> Checker::string(const toml::table& table, std::string_view key, const std::string& what,
                                           std::size_t max_bytes, int* line) const
{
    const toml::node* node = table.get(key);
    if (node == nullptr)
        return std::nullopt;
    // The line is given out before any check, so the caller can point at the key even when the
    // value is refused.
    if (line != nullptr)
        *line = line_of(*node);
    const auto* value = node->as_string();
    if (value == nullptr)
        return wrong_type(*node, key, what + " must be a string", ValueKind::text);
    const std::string& text = value->get();
    // Empty, then size, then NUL are tested, and the first that applies is noted; a text of
    // exactly max_bytes bytes is accepted.
    if (text.empty())
        return noted(*node, what + " must not be empty");
    if (text.size() > max_bytes)
        return noted(*node, what + " is longer than " + std::to_string(max_bytes) + " bytes");
    if (text.find('\0') != std::string::npos)
        return noted(*node, what + " must not hold a NUL character");
    return text;
}

std::optional<std::int64_t> Checker::integer(const toml::table& table, std::string_view key, const std::string& what,
                                             std::int64_t low, std::int64_t high) const
{
    const toml::node* node = table.get(key);
    if (node == nullptr)
        return std::nullopt;
    const auto* value = node->as_integer();
    if (value == nullptr)
        return wrong_type(*node, key, what + " must be a whole number", ValueKind::whole_number);
    const std::int64_t n = value->get();
    // Both bounds are inclusive: with low 1 and high 8, 8 is taken and 9 is noted as "must be 1 to
    // 8, not 9".
    if (n < low || n > high)
        return noted(*node, what + " must be " + std::to_string(low) + " to " + std::to_string(high) + ", not " +
                                std::to_string(n));
    return n;
}

std::optional<double> Checker::number(const toml::table& table, std::string_view key, const std::string& what) const
{
    const toml::node* node = table.get(key);
    if (node == nullptr)
        return std::nullopt;
    double n = 0.0;
    // An integer is widened to double, so "low = 20" and "low = 20.5" are both accepted.
    if (const auto* whole = node->as_integer())
        n = static_cast<double>(whole->get());
    else if (const auto* decimal = node->as_floating_point())
        n = decimal->get();
    else
        return wrong_type(*node, key, what + " must be a number", ValueKind::number);
    // TOML allows inf and nan as floats; both are refused here.
    if (!std::isfinite(n))
        return noted(*node, what + " must be a finite number");
    return n;
}

std::optional<bool> Checker::boolean(const toml::table& table, std::string_view key, const std::string& what) const
{
    const toml::node* node = table.get(key);
    if (node == nullptr)
        return std::nullopt;
    const auto* value = node->as_boolean();
    if (value == nullptr)
        return wrong_type(*node, key, what + " must be true or false", ValueKind::boolean);
    return value->get();
}

int Checker::line(const toml::table& table, std::string_view key) const
{
    const toml::node* node = table.get(key);
    // A missing key falls back to the table's own line, so a note about a key not given points at
    // the table's header.
    return node != nullptr ? line_of(*node) : line_of(table);
}

std::nullopt_t Checker::noted(const toml::node& node, const std::string& what) const
{
    note(line_of(node), what);
    return std::nullopt;
}

std::nullopt_t Checker::wrong_type(const toml::node& node, std::string_view key, const std::string& must,
                                   ValueKind wanted) const
{
    const toml::source_region& where = node.source();
    std::string_view written;
    // written is the value's exact text in the file, taken only when the value sits on one line
    // and its end column fits within that line; otherwise it stays empty.
    const std::string_view row = line_of_text(text_, static_cast<int>(where.begin.line));
    if (where.begin.line == where.end.line && where.begin.column >= 1 && where.end.column > where.begin.column &&
        where.end.column - 1 <= row.size())
        written = row.substr(where.begin.column - 1, where.end.column - where.begin.column);
    const auto* text = node.as_string();
    std::ostringstream type;
    type << node.type();
    note(line_of(node),
         must + ", not " + value_kind_words(type.str()) + " (column " + std::to_string(column_of(node)) +
             "): " + wrong_type_hint(key, wanted, text != nullptr ? std::string_view(text->get()) : "", written));
    return std::nullopt;
}

namespace {

// The stream's default formatting is used, so 20.0 prints as "20" and 20.5 as "20.5".
std::string degrees_text(double celsius)
{
    std::ostringstream text;
    text << celsius;
    return text.str();
}

}  // namespace

void read_band(const Checker& check, const toml::table& table, std::optional<double>& low, std::optional<double>& high)
{
    // The two keys are told apart by their first letter, 'l' for low.
    for (const char* key : {"low", "high"}) {
        std::optional<double>& bound = *key == 'l' ? low : high;
        bound = check.number(table, key, key);
        // The chips read -55 to 125 degrees: a bound beyond is never met.
        if (bound && (*bound < MIN_BAND_CELSIUS || *bound > MAX_BAND_CELSIUS)) {
            check.note(check.line(table, key), std::string(key) + " must be -55 to 125 degrees Celsius, not " +
                                                   degrees_text(*bound));
            // A bound out of range is cleared, so the low-below-high test that follows never
            // compares against it.
            bound.reset();
        }
    }
    // !(low < high) also catches equal bounds: low = 20 with high = 20 is refused, and both are
    // then cleared.
    if (low && high && !(*low < *high)) {
        check.note(check.line(table, "high"), "high must be above low (" + degrees_text(*low) + "), not " +
                                                  degrees_text(*high));
        low.reset();
        high.reset();
    }
}

bool is_id_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// An id that is empty or longer than MAX_ID_BYTES is refused; each byte must be an ASCII letter,
// digit, '-' or '_'.
bool is_station_id(const std::string& id)
{
    if (id.empty() || id.size() > MAX_ID_BYTES)
        return false;
    for (char c : id) {
        if (!is_id_character(c))
            return false;
    }
    return true;
}

bool has_space_or_control(const std::string& text)
{
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Space, every byte below it, and DEL count; bytes 0x80 and above pass, so UTF-8 text is
        // kept.
        if (byte <= ' ' || byte == 0x7F)
            return true;
    }
    return false;
}

// A prefix the broker would refuse, or one that would give topics other than
// the documented PREFIX/ID/...: kvmqtt would otherwise be dropped and retry
// for ever, or publish where no one looks.
bool good_topic_prefix(const Checker& check, const toml::table& table, std::string_view key, const std::string& prefix)
{
    const std::string name(key);
    const int line = check.line(table, key);
    // front() needs a non-empty prefix; the string getter refuses empty texts before this is
    // called. Only the first rule that fails in the chain is noted.
    if (prefix.front() == '$')
        check.note(line, name + " must not begin with '$': such topics are the broker's own");
    else if (prefix.find_first_of("+#") != std::string::npos)
        check.note(line, name + " must not hold '+' or '#', the wildcards of subscriptions");
    else if (has_space_or_control(prefix))
        check.note(line, name + " must not hold spaces or control characters");
    // "site/" would publish to site//ID/...: every level needs a name.
    else if (prefix.front() == '/' || prefix.back() == '/' || prefix.find("//") != std::string::npos)
        check.note(line, name + " must not begin or end with '/' nor hold \"//\": write \"site\", not \"site/\"");
    else
        return true;
    return false;
}

bool good_kvserver_address(const Checker& check, const toml::table& table, const std::string& address)
{
    const int line = check.line(table, "kvserver");
    // The blank test comes first, so a name with spaces gets the shorter message and not the one
    // about the port range.
    if (has_space_or_control(address)) {
        check.note(line, "kvserver must be HOST or HOST:PORT");
        return false;
    }
    if (!split_host_port(address)) {
        check.note(line, "kvserver must be HOST or HOST:PORT, the port 1 to 65535");
        return false;
    }
    return true;
}

// The broker's host is a name or an address alone: "broker.lan:8883" was
// looked up as a name and failed at every attempt, for ever.
bool good_broker_host(const Checker& check, const toml::table& table, const std::string& host)
{
    const int line = check.line(table, "host");
    if (has_space_or_control(host)) {
        check.note(line, "broker host must not hold spaces or control characters");
        return false;
    }
    in6_addr v6{};
    // The last colon marks a possible port; a text with no colon, or one that parses as an IPv6
    // address such as "fe80::1", is taken as it is.
    const std::size_t colon = host.rfind(':');
    if (colon == std::string::npos || ::inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return true;
    const std::string port = host.substr(colon + 1);
    if (colon > 0 && !port.empty() && port.find_first_not_of("0123456789") == std::string::npos &&
        host.find("//") == std::string::npos)
        check.note(line, "broker host must not hold a port: write host = \"" + host.substr(0, colon) +
                             "\" and port = " + port);
    else
        check.note(line, "broker host must be a host name or an address alone, without a scheme or a port");
    return false;
}

}  // namespace kelvara::station_checks
