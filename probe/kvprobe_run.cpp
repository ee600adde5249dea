#include "probe/kvprobe_run.h"

#include <string>
#include <unistd.h>

#include "config/bus_config.h"
#include "config/station_config.h"

#include "common/version_option.h"
#include "probe/bus_probe.h"
#include "probe/probe_options.h"

namespace kelvara {

int run_kvprobe(int argc, const char* const argv[], std::ostream& out, std::ostream& err)
{
    const char* program = argc > 0 ? argv[0] : "kvprobe";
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
    if (options.show_help) {
        print_probe_usage(out, program);
        return PROBE_OK;
    }
    StationConfig config;
    if (!load_station_config(choose_config_file(options.config_file, environ), config, problem)) {
        err << problem << "\n";
        return PROBE_FAILED;
    }
    apply_configured_device(config);
    const int com_port =
        choose_com_port(options.com_port_given ? std::optional<int>(options.com_port) : std::nullopt, config);
    return run_probe(com_port, out, ProbeSetup{}, config);
}

}  // namespace kelvara
