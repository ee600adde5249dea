/*
 * Runs kvprobe in a fixed order: a version request, then the command line, then help, then the
 * station's settings, then the COM port and its device, and last the probe itself. Each early stop
 * returns its own status: PROBE_OK for version or help, PROBE_USAGE for a bad command line,
 * PROBE_FAILED when the settings do not load. Otherwise the status is whatever run_probe returns.
 */
#include "probe/kvprobe_run.h"

#include <string>

#include "common/environment.h"
#include "common/version_option.h"
#include "config/com_device.h"
#include "config/station_config.h"
#include "probe/bus_probe.h"
#include "probe/probe_options.h"

namespace kelvara {

int run_kvprobe(int argc, const char* const argv[], const char* const* environment, std::ostream& out,
                std::ostream& err)
{
    // With an empty argv, the usage text names the program "kvprobe".
    const char* program = argc > 0 ? argv[0] : "kvprobe";
    // Checked before parsing because parse_probe_args reports "-version" as an unknown argument.
    if (version_requested(argc, argv)) {
        print_version(out, "kvprobe");
        return PROBE_OK;
    }
    ProbeOptions options;
    std::string problem = parse_probe_args(argc, argv, options);
    if (!problem.empty()) {
        err << "probe: " << problem << "\n";
        print_probe_usage(err, program);
        return PROBE_USAGE;
    }
    // Help is honoured only after the whole line parses, so "-help -x" is still a usage error.
    if (options.show_help) {
        print_probe_usage(out, program);
        return PROBE_OK;
    }
    StationConfig config;
    if (!load_station_config(choose_config_file(options.config_file, environment), config, problem)) {
        err << problem << "\n";
        return PROBE_FAILED;
    }
    // A port given with -com overrides the settings file's choice.
    const int com_port =
        choose_com_port(options.com_port_given ? std::optional<int>(options.com_port) : std::nullopt, config);
    // The environment and the file, read here once; the probe is handed the device.
    const ComDevice com =
        resolve_com_device(com_port, environment_value(environment, com_device_variable(com_port)), config);
    return run_probe(com, out, ProbeSetup{}, config);
}

}  // namespace kelvara
