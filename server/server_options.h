#pragma once
// kvserver's command line: "-help"/"-h"/"-?", "-port N", "-com N", "-bind
// ADDRESS", "-config FILE", "-check".

#include <chrono>
#include <cstdint>
#include <ostream>
#include <vector>

#include <netinet/in.h>

#include "common/com_port.h"
#include "net/ip_address.h"
#include "net/temp_records.h"
#include "server/service_notify.h"

namespace kelvara {

struct ServerOptions {
    bool show_help = false;
    int service_port = DEFAULT_SERVICE_PORT;
    int com_port = DEFAULT_COM_PORT;
    // The one local address to serve on: by default every local IPv4 one
    // (0.0.0.0); "::" every IPv6 and IPv4 one.
    IpAddress bind_address = ipv4_address(INADDR_ANY);
    // Which of those the command line gave, so that they win over the
    // station's configuration file.
    bool service_port_given = false;
    bool com_port_given = false;
    bool bind_address_given = false;
    // Sources with no reply budget: loopback (127.0.0.1 and ::1) unless
    // [server] trusted says otherwise.
    std::vector<IpAddress> trusted{ipv4_address(htonl(INADDR_LOOPBACK)),
                                   IpAddress{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};
    // The configuration file -config names; null when none.
    const char* config_file = nullptr;
    // -check: check the settings file and say so, then end.
    bool check_config = false;
    // What a service manager told the program through its environment.
    ServiceEnvironment service;
};

inline constexpr int SERVER_ARGS_BAD_PORT = 1;
inline constexpr int SERVER_ARGS_BAD_BIND = 2;

// Reads the arguments left to right into options; returns SERVER_ARGS_BAD_PORT
// when a port or COM port value is out of range (the bad value is kept), else
// SERVER_ARGS_BAD_BIND when a -bind value is not a dotted IPv4 address or an
// IPv6 address, else
// 0. A value option takes the next argument whatever it is; unknown arguments
// are skipped, and so is a -config without a file.
int parse_server_args(int argc, const char* const argv[], ServerOptions& options);

// The report log's window for the value of KELVARA_REPORT_WINDOW_S, which
// tests set to see a window end without waiting 10 s: 1 to 10 seconds, else
// (unset or any other value) 10.
std::chrono::seconds report_window(const char* text);

// The usage text, showing the defaults rather than the values given.
void print_server_usage(std::ostream& out, const char* program);

}  // namespace kelvara
