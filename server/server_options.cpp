/*
 * Parses kvserver's command line into a ServerOptions and reads the report window from its
 * environment value. parse_server_args walks the arguments once, left to right, so a repeated
 * option ends with its last value. It records which values the command line gave, so that a
 * settings file applied afterwards does not override them. A bad port and a bad bind are tracked
 * apart and ranked only when the walk ends.
 */
#include "server/server_options.h"

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "common/decimal.h"
#include "net/port_number.h"

namespace kelvara {

namespace {

// Exact, case-sensitive match: "-Port" or "--port" is not an option and is skipped.
bool is(const char* argument, const char* option)
{
    return std::strcmp(argument, option) == 0;
}

}  // namespace

int parse_server_args(int argc, const char* const argv[], ServerOptions& options)
{
    int error = 0;
    bool bad_bind = false;
    // Starts at 1 to skip the program name.
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (is(argument, "-help") || is(argument, "-h") || is(argument, "-?")) {
            options.show_help = true;
        }
        else if (is(argument, "-port")) {
            if (i + 1 < argc)
                options.service_port = read_decimal(argv[++i]);
            options.service_port_given = true;
            // Above 65535 the bound port would not be the one announced.
            if (!kvserver_port_valid(options.service_port))
                error = SERVER_ARGS_BAD_PORT;
        }
        else if (is(argument, "-com")) {
            if (i + 1 < argc)
                options.com_port = read_decimal(argv[++i]);
            options.com_port_given = true;
            if (!is_com_port(options.com_port))
                error = SERVER_ARGS_BAD_PORT;
        }
        else if (is(argument, "-bind")) {
            options.bind_address_given = true;
            // The value is used up even when it does not parse, so it is never read as an option;
            // a -bind with nothing after it counts as a bad bind, and the earlier address is kept.
            const std::optional<IpAddress> address = i + 1 < argc ? parse_ip_address(argv[++i]) : std::nullopt;
            if (address)
                options.bind_address = *address;
            else
                bad_bind = true;
        }
        else if (is(argument, "-config")) {
            if (i + 1 < argc)
                options.config_file = argv[++i];
        }
        else if (is(argument, "-check")) {
            options.check_config = true;
        }
    }
    // A bad port outranks a bad bind: "-bind x -port 70000" returns SERVER_ARGS_BAD_PORT.
    return error != 0 ? error : (bad_bind ? SERVER_ARGS_BAD_BIND : 0);
}

std::chrono::seconds report_window(const char* text)
{
    const int seconds = read_decimal(text);
    // Anything outside 1 to 10 falls back to the longest window: "0" or "30" gives 10 s, "3" gives
    // 3 s.
    return seconds >= 1 && seconds <= 10 ? std::chrono::seconds(seconds) : std::chrono::seconds(10);
}

void print_server_usage(std::ostream& out, const char* program)
{
    out << "Usage: " << program << " [-help] [-port port] [-com port]\n"
        << "       -help show this help\n"
        << "       -port service port number (" << DEFAULT_SERVICE_PORT << ")\n"
        << "       -com serial com port number (" << DEFAULT_COM_PORT << ")\n"
        << "       -bind local IPv4 or IPv6 address to listen on (every IPv4 interface; :: every one)\n"
        << "       -config station settings file, or none (see kelvara.toml(5))\n"
        << "       -check check the settings file as every program reads it, then exit\n"
        << "       -version print the version\n\n";
}

}  // namespace kelvara
