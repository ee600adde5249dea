#include "mqtt/kvmqtt_options.h"

#include <cstring>

namespace kelvara {

std::string parse_kvmqtt_args(int argc, const char* const argv[], KvmqttOptions& options)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "-help") == 0 || std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "-?") == 0) {
            options.show_help = true;
        }
        else if (std::strcmp(arg, "-config") == 0) {
            if (i + 1 >= argc)
                return "-config needs a file name";
            options.config_path = argv[++i];
        }
        else {
            return std::string("unknown argument ") + arg;
        }
    }
    return {};
}

void print_kvmqtt_usage(std::ostream& out, const char* program)
{
    out << "usage: " << program << " [-config FILE] [-help] [-version]\n"
        << "Reads the station's sensors through kvserver at a set interval and publishes\n"
        << "them to an MQTT broker, with Home Assistant discovery.\n"
        << "  -config FILE  the station's configuration (default: $KELVARA_CONFIG, else\n"
        << "                the installed kelvara/kelvara.toml); its [mqtt] section names\n"
        << "                the broker\n"
        << "  -help         this text (also -h and -?)\n"
        << "  -version      the program's name and version (also --version)\n"
        << "Exit status: 0 after SIGTERM or SIGINT, 1 a bad command line or setting.\n";
}

}  // namespace kelvara
