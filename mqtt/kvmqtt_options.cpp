/*
 * Turns kvmqtt's arguments into KvmqttOptions, stopping at the first one it does not accept and
 * returning why, and prints the usage text. Anything shaped like a password option is refused with
 * a pointer to password_file, so no password is ever taken from argv.
 */
#include "mqtt/kvmqtt_options.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>

namespace kelvara {

namespace {

// Whether arg is an option that would carry a password ("-P", "--pw",
// "-password=...", as other MQTT clients spell it): its value, here or in
// the next argument, must not reach the log.
bool password_option(std::string_view arg)
{
    // A lone "-" or a word without a dash is no option at all.
    if (arg.size() < 2 || arg[0] != '-')
        return false;
    // One or two leading dashes are alike: "--pw" and "-pw" match the same way.
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    // Everything from the first '=' on is the value, so "-password=x" is judged by "password";
    // with no '=', find gives npos and the whole name stays.
    arg = arg.substr(0, arg.find('='));
    // mosquitto_pub's -P; its -p is the port.
    if (arg == "P")
        return true;
    // Compared without case, so "-PASSWORD" or "--Pass" are caught; only "P" is case-sensitive,
    // leaving "-p" to fall through as an unknown argument.
    std::string name(arg);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    constexpr std::array<std::string_view, 4> NAMES = {"pw", "pass", "passwd", "password"};
    return std::find(NAMES.begin(), NAMES.end(), name) != NAMES.end();
}

}  // namespace

std::string parse_kvmqtt_args(int argc, const char* const argv[], KvmqttOptions& options)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Flags may repeat and come in any order; a repeat only sets the same field again.
        if (std::strcmp(arg, "-help") == 0 || std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "-?") == 0) {
            options.show_help = true;
        }
        else if (std::strcmp(arg, "-forget") == 0) {
            options.forget = true;
        }
        else if (std::strcmp(arg, "-config") == 0) {
            // -config as the last argument has no value; this check keeps argv[++i] in range.
            if (i + 1 >= argc)
                return "-config needs a file name";
            // Points into argv, not a copy: valid only as long as argv is.
            options.config_path = argv[++i];
        }
        else if (password_option(arg)) {
            // Refused as soon as it is met, before later arguments, and the message never echoes
            // the value.
            return "a password is never given on the command line: put it in a file readable by kvmqtt's user "
                   "only and name that file with password_file in the [mqtt] section";
        }
        else {
            // "-version" also lands here; start checks for it before calling this parser, so the
            // usage text can still list it.
            return std::string("unknown argument ") + arg;
        }
    }
    return {};
}

void print_kvmqtt_usage(std::ostream& out, const char* program)
{
    out << "usage: " << program << " [-config FILE] [-forget] [-help] [-version]\n"
        << "Reads the station's sensors through kvserver at a set interval and publishes\n"
        << "them to an MQTT broker, with Home Assistant discovery.\n"
        << "  -config FILE  the station's configuration (default: $KELVARA_CONFIG, else\n"
        << "                the installed kelvara/kelvara.toml); its [mqtt] section names\n"
        << "                the broker\n"
        << "  -forget       empty the station's retained status, availability and\n"
        << "                discovery topics on the broker, so that Home Assistant drops\n"
        << "                its entities, and end (for a station taken out of service)\n"
        << "  -help         this text (also -h and -?)\n"
        << "  -version      the program's name and version (also --version)\n"
        << "The broker's password is never an argument: it is the first line of the file\n"
        << "that password_file names in the [mqtt] section.\n"
        << "Exit status: 0 after SIGTERM or SIGINT, or once -forget is confirmed; 1 a bad\n"
        << "command line or setting, or a broker that did not confirm -forget.\n";
}

}  // namespace kelvara
