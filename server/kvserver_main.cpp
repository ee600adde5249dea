// kvserver: answers thermometer requests over UDP from the sensors on one COM port.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

#include "common/version.h"
#include "common/version_option.h"
#include "net/fatal_report.h"
#include "sensorbus/sensor_sweep.h"
#include "server/server_options.h"
#include "server/thermometer_server.h"

int main(int argc, char** argv)
{
    // Line-buffered, so the start-up line reaches a log or supervisor at once.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

    if (kelvara::version_requested(argc, argv)) {
        kelvara::print_version(std::cout, "kvserver");
        return 0;
    }
    kelvara::ServerOptions options;
    switch (kelvara::parse_server_args(argc, argv, options)) {
    case 0:
        break;
    case kelvara::SERVER_ARGS_BAD_BIND:
        return kelvara::report_fatal(stderr,
                                     kelvara::failure("server: bind address must be a dotted IPv4 address", EINVAL));
    default:
        return kelvara::report_fatal(stderr, kelvara::failure("server: port number must be > than 1023", errno));
    }

    std::printf("Kelvara thermometer server %s\n", kelvara::KELVARA_VERSION);
    if (options.show_help) {
        kelvara::print_server_usage(std::cout, argc > 0 ? argv[0] : "kvserver");
        return 0;
    }

    const int com_port = options.com_port;
    const kelvara::SweepOptions sweep_options = kelvara::sweep_options_from_environment(environ);
    return kelvara::run_server(options, [com_port, sweep_options](int first, int last) {
        return kelvara::sweep_sensors(com_port, first, last, sweep_options);
    }, kelvara::report_window(std::getenv("KELVARA_REPORT_WINDOW_S")));
}
