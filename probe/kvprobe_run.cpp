#include "probe/kvprobe_run.h"

#include <string>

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
    return run_probe(options.com_port, out);
}

}  // namespace kelvara
