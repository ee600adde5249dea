/*
 * Turns kvprobe's arguments into ProbeOptions and prints its usage text. Parsing stops at the
 * first problem and returns it in words, which can leave options partly filled. An empty string
 * means every argument was accepted.
 */
#include "probe/probe_options.h"

#include <cstring>

#include "common/decimal.h"
#include "probe/bus_probe.h"

namespace kelvara {

std::string parse_probe_args(int argc, const char* const argv[], ProbeOptions& options)
{
    // Starts at 1 to skip the program name; a repeated -com or -config replaces the earlier value.
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "-help") == 0 || std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "-?") == 0) {
            options.show_help = true;
        }
        else if (std::strcmp(arg, "-com") == 0) {
            // A trailing -com with no number is reported rather than reading past argv.
            if (i + 1 >= argc)
                return "-com needs a port number, 1 to 4";
            const char* value = argv[++i];
            // Any value that is_com_port rejects is refused with its own text: "-com 7" returns
            // "COM port must be 1 to 4, not 7".
            int n = read_decimal(value);
            if (!is_com_port(n))
                return std::string("COM port must be 1 to 4, not ") + value;
            options.com_port = n;
            options.com_port_given = true;
        }
        else if (std::strcmp(arg, "-config") == 0) {
            if (i + 1 >= argc)
                return "-config needs a file";
            // Keeps a pointer into argv rather than a copy, so options must not outlive argv.
            options.config_file = argv[++i];
        }
        else {
            return std::string("unknown argument ") + arg;
        }
    }
    // No arguments at all is accepted, and the defaults of ProbeOptions stand.
    return {};
}

void print_probe_usage(std::ostream& out, const char* program)
{
    out << "usage: " << program << " [-com N] [-help]\n"
        << "Checks the thermometer bus on one serial port step by step: the device,\n"
        << "opening it, the bus lines, and a scan of the eight sensor addresses.\n"
        << "  -com N   COM port 1 to 4 (default " << DEFAULT_COM_PORT << ", or com of [bus] in the settings file);\n"
        << "           COM N is the device in KELVARA_COM<N> when set, else the settings\n"
        << "           file's device when it is that file's COM port, else /dev/ttyS<N-1>\n"
        << "  -help    this text (also -h and -?)\n"
        << "  -config FILE\n"
        << "           the station's settings file, or none (see kelvara.toml(5))\n"
        << "  -version this program's version (also --version)\n"
        << "Exit status: " << PROBE_OK << " the port works and at least one chip answers, " << PROBE_FAILED
        << " it does not,\n"
        << "             " << PROBE_USAGE << " a bad command line.\n";
}

}  // namespace kelvara
