// kvserver: answers thermometer requests over UDP from the sensors on one COM port.

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

#include "common/environment.h"
#include "common/version.h"
#include "common/version_option.h"
#include "config/com_device.h"
#include "config/settings_check.h"
#include "config/station_config.h"
#include "net/fatal_report.h"
#include "server/port_open_report.h"
#include "station/thermostat_report.h"
#include "station/station_read.h"
#include "server/server_options.h"
#include "server/server_settings.h"
#include "server/server_loop.h"

namespace {

// Reads the station's file; false, with its problem on standard error, when
// it cannot be used: a bad setting stops the server before it says anything else.
bool load_config(const kelvara::ServerOptions& options, kelvara::StationConfig& config)
{
    std::string problem;
    if (kelvara::load_station_config(kelvara::choose_config_file(options.config_file, environ), config, problem))
        return true;
    std::fprintf(stderr, "%s\n", problem.c_str());
    return false;
}

// What a service manager (systemd, Type=notify) told the program.
kelvara::ServiceEnvironment service_environment(const char* const* environment)
{
    return {kelvara::environment_value(environment, "NOTIFY_SOCKET"),
            kelvara::environment_value(environment, "WATCHDOG_USEC"),
            kelvara::environment_value(environment, "WATCHDOG_PID")};
}

}  // namespace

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
        return kelvara::report_fatal(
            stderr, kelvara::failure("server: bind address must be a dotted IPv4 address or an IPv6 address", EINVAL));
    default:
        return kelvara::report_fatal(stderr, kelvara::failure("server: port number must be > than 1023", errno));
    }

    // -check reads the settings as every program would, says so and ends.
    if (options.check_config && !options.show_help)
        return kelvara::check_settings(kelvara::choose_config_file(options.config_file, environ), std::cout, std::cerr);

    kelvara::StationConfig config;
    if (!options.show_help && !load_config(options, config))
        return 1;

    std::printf("Kelvara thermometer server %s\n", kelvara::KELVARA_VERSION);
    if (options.show_help) {
        kelvara::print_server_usage(std::cout, argc > 0 ? argv[0] : "kvserver");
        return 0;
    }

    kelvara::apply_station_config(config, options);
    options.service = service_environment(environ);
    // The environment and the file, read here once; the bus is handed the result.
    const kelvara::StationBus bus = kelvara::station_bus(
        kelvara::resolve_com_device(options.com_port,
                                    kelvara::environment_value(environ, kelvara::com_device_variable(options.com_port)),
                                    config),
        kelvara::environment_value(environ, kelvara::AWAIT_CONVERSION_VARIABLE), config);
    std::fputs(kelvara::config_startup_line(config, bus.com).c_str(), stderr);

    kelvara::PortOpenReport port_report;
    return kelvara::run_server(
        options,
        [&bus, &config, &port_report, thermostat_report = kelvara::ThermostatReport{}](int first, int last) mutable {
            kelvara::PortOpening opening;
            kelvara::Readings readings =
                kelvara::read_station(bus, first, last, config, std::chrono::system_clock::now, &opening);
            // Port reports name the file's device; without a file kvserver
            // reports nothing of the port.
            if (config.from_file())
                port_report.observe(opening, bus.com, stderr);
            thermostat_report.observe(bus.memory, "server", stderr);
            return readings;
        },
        kelvara::report_window(kelvara::environment_value(environ, "KELVARA_REPORT_WINDOW_S")));
}
