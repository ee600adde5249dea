#include "cgi/server_reading.h"

#include <optional>
#include <string>
#include <string_view>

#include "net/host_port.h"
#include "net/server_address.h"
#include "net/temp_records.h"

namespace kelvara {

namespace {

// The longest name DNS carries, in its dotted text form.
constexpr std::size_t HOST_TEXT_MAX = 253;

// A dotted address or a host name. inet_addr stops at a space or a line
// feed and takes what came before, so neither may reach it.
bool host_text_allowed(std::string_view host)
{
    if (host.empty() || host.size() > HOST_TEXT_MAX)
        return false;
    for (const char c : host) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '-' || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

}  // namespace

bool parse_therm_server(const char* text, SocketAddress& server, std::chrono::milliseconds lookup_wait)
{
    if (text == nullptr)
        return false;
    // THERM_SERVER always names the port.
    const std::optional<HostAndPort> address = split_host_port(text);
    if (!address || !address->port)
        return false;
    const std::string host(address->host);
    // An IPv6 address comes in brackets ("[::1]:7323"); split_host_port took them off.
    if (!host_text_allowed(host) && !(host.find(':') != std::string::npos && parse_ip_address(host.c_str())))
        return false;
    return resolve_server_address_within(host.c_str(), *address->port, server, lookup_wait);
}

void report_bad_therm_server(std::FILE* err, const char* text)
{
    // The value is shown, cut short and made printable, so that the web
    // server's log stays one line per page.
    char shown[81];
    std::size_t n = 0;
    for (; text != nullptr && text[n] != 0 && n + 1 < sizeof shown; ++n)
        shown[n] = text[n] >= 0x20 && text[n] < 0x7F ? text[n] : '?';
    shown[n] = 0;
    std::fprintf(err, "kvpage: THERM_SERVER \"%s\" is not host:port with a known host and a port 1 to 65535\n", shown);
    std::fflush(err);
}

void report_bad_configured_kvserver(std::FILE* err, const std::string& address, const std::string& file)
{
    std::fprintf(err, "kvpage: %s: [server] gives kvserver's address as %s, which is no host to ask\n", file.c_str(),
                 address.c_str());
    std::fflush(err);
}

}  // namespace kelvara
