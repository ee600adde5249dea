/*
 * Turns kvrecord's arguments into KvrecordOptions and prints its usage text. The accepted flags
 * are -help (also -h and -?), -once and -config FILE. Anything else, "-version" included, is
 * reported here as an unknown argument. Parsing stops at the first problem and returns it as text;
 * an empty string means success.
 */
#include "record/kvrecord_options.h"

#include <cstring>

namespace kelvara {

std::string parse_kvrecord_args(int argc, const char* const argv[], KvrecordOptions& options)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "-help") == 0 || std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "-?") == 0) {
            options.show_help = true;
        }
        else if (std::strcmp(arg, "-once") == 0) {
            options.once = true;
        }
        else if (std::strcmp(arg, "-config") == 0) {
            // A trailing -config with no name is reported rather than reading past argv.
            if (i + 1 >= argc)
                return "-config needs a file name";
            // Stores a pointer into argv, so options must not outlive argv; a later -config
            // replaces it.
            options.config_path = argv[++i];
        }
        else {
            return std::string("unknown argument ") + arg;
        }
    }
    // An empty argument list is accepted, and the defaults of KvrecordOptions stand.
    return {};
}

void print_kvrecord_usage(std::ostream& out, const char* program)
{
    out << "usage: " << program << " [-config FILE] [-once] [-help] [-version]\n"
        << "Reads the station's sensors through kvserver at a set interval and records\n"
        << "them in the station's history, an SQLite database.\n"
        << "  -config FILE  the station's configuration (default: $KELVARA_CONFIG, else\n"
        << "                the installed kelvara/kelvara.toml); its [history] section\n"
        << "                names the database, the interval and how long readings are kept\n"
        << "  -once         one reading recorded, then the end\n"
        << "  -help         this text (also -h and -?)\n"
        << "  -version      the program's name and version (also --version)\n"
        << "Exit status: 0 after SIGTERM or SIGINT (or -once recorded), 1 a bad command\n"
        << "line or setting (or -once not recorded).\n";
}

}  // namespace kelvara
