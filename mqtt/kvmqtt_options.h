#pragma once
// kvmqtt's command line: "-config FILE", "-forget" and "-help" ("-h", "-?").
// Everything else is in the configuration file.

#include <ostream>
#include <string>

namespace kelvara {

struct KvmqttOptions {
    bool show_help = false;
    bool forget = false;                // empty the station's retained topics and end
    const char* config_path = nullptr;  // -config, else null
};

// Reads the arguments after the program name. Empty when they make sense,
// else what is wrong: a daemon started with a typo says so instead of
// running with settings nobody asked for.
std::string parse_kvmqtt_args(int argc, const char* const argv[], KvmqttOptions& options);

void print_kvmqtt_usage(std::ostream& out, const char* program);

}  // namespace kelvara
