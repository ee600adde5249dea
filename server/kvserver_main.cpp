// kvserver: answers thermometer requests over UDP from the sensors on one COM port.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

#include "common/version.h"
#include "common/version_option.h"
#include "config/bus_config.h"
#include "config/settings_check.h"
#include "config/station_config.h"
#include "net/fatal_report.h"
#include "sensorbus/sensor_sweep.h"
#include "server/port_open_report.h"
#include "server/server_options.h"
#include "server/server_settings.h"
#include "server/server_loop.h"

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

    // -check reads the settings as every program would, says so and ends.
    if (options.check_config && !options.show_help)
        return kelvara::check_settings(kelvara::choose_config_file(options.config_file, environ), std::cout, std::cerr);

    // A bad setting stops the server before it says anything else.
    kelvara::StationConfig config;
    if (!options.show_help) {
        std::string problem;
        if (!kelvara::load_station_config(kelvara::choose_config_file(options.config_file, environ), config, problem)) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            return 1;
        }
    }

    std::printf("Kelvara thermometer server %s\n", kelvara::KELVARA_VERSION);
    if (options.show_help) {
        kelvara::print_server_usage(std::cout, argc > 0 ? argv[0] : "kvserver");
        return 0;
    }

    kelvara::apply_station_config(config, options);
    kelvara::apply_configured_device(config);
    std::fputs(kelvara::config_startup_line(config, options.com_port).c_str(), stderr);

    const int com_port = options.com_port;
    const kelvara::SweepOptions sweep_options = kelvara::choose_sweep_options(environ, config);
    kelvara::PortOpenReport port_report;
    return kelvara::run_server(
        options,
        [com_port, sweep_options, &config, &port_report](int first, int last) {
            kelvara::PortOpening opening;
            kelvara::Readings readings = kelvara::sweep_sensors(com_port, first, last, sweep_options, &opening);
            // Without a file kvserver serves as silently as it always has.
            if (config.from_file())
                port_report.observe(opening, com_port, stderr);
            // Every reader sees the calibrated figure: the offsets go on before the reply.
            kelvara::calibrate(readings, config);
            readings.taken_unix_s =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
            return readings;
        },
        kelvara::report_window(std::getenv("KELVARA_REPORT_WINDOW_S")));
}
