#pragma once
// kvrecord's command line: "-config FILE", "-once" and "-help" ("-h", "-?").
// Everything else is in the configuration file's [history] section.

#include <ostream>
#include <string>

namespace kelvara {

struct KvrecordOptions {
    bool show_help = false;
    bool once = false;                  // one cycle, then the end
    const char* config_path = nullptr;  // -config, else null
};

// Reads the arguments after the program name. Empty when they make sense,
// else what is wrong.
std::string parse_kvrecord_args(int argc, const char* const argv[], KvrecordOptions& options);

void print_kvrecord_usage(std::ostream& out, const char* program);

}  // namespace kelvara
