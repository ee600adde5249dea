#pragma once
// kvprobe's command line: "-com N" (1 to 4), "-config FILE" and "-help"
// ("-h", "-?").

#include <ostream>
#include <string>

#include "common/com_port.h"

namespace kelvara {

struct ProbeOptions {
    bool show_help = false;
    int com_port = DEFAULT_COM_PORT;
    bool com_port_given = false;        // -com wins over the configuration file
    const char* config_file = nullptr;  // -config FILE; null when not given
};

// Reads the arguments after the program name into options. Returns an empty
// string when they make sense, else what is wrong with them. A bench tool
// says so rather than probing a port nobody asked for, so unknown arguments
// are errors too.
std::string parse_probe_args(int argc, const char* const argv[], ProbeOptions& options);

void print_probe_usage(std::ostream& out, const char* program);

}  // namespace kelvara
