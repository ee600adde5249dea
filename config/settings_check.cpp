/*
 * Runs the full check behind kvserver -check. It loads the settings file and, when an [mqtt]
 * section was read, checks the files it names even if other problems were found. It then prints
 * every problem sorted by line, or else one OK line.
 */
#include "config/settings_check.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/mqtt_files.h"

namespace kelvara {

int check_settings(const ConfigChoice& choice, std::ostream& out, std::ostream& err)
{
    StationConfig config;
    std::vector<std::string> problems;
    load_station_config(choice, config, problems);
    // The files of an [mqtt] section that was read, whatever else is wrong.
    if (config.mqtt.present) {
        // parse_station_config leaves config.file empty when it found problems, and
        // read_mqtt_files builds its messages from it, so the path is set here.
        config.file = choice.path;
        std::string password;
        read_mqtt_files(config, password, problems);
    }
    if (!problems.empty()) {
        // In the order of the lines, the files' own problems among the rest.
        const auto line_of = [&choice](const std::string& problem) {
            const std::string head = choice.path + ":";
            return problem.starts_with(head) ? std::strtol(problem.c_str() + head.size(), nullptr, 10) : 0L;
        };
        std::stable_sort(problems.begin(), problems.end(),
                         [&line_of](const std::string& a, const std::string& b) { return line_of(a) < line_of(b); });
        for (const std::string& problem : problems)
            err << problem << '\n';
        err.flush();
        return 1;
    }
    if (choice.path.empty())
        out << NO_CONFIG << ": OK (no file is read: every setting has its default)\n";
    else if (!config.from_file())
        out << choice.path << ": OK (no such file: every setting has its default)\n";
    else
        out << choice.path << ": OK\n";
    out.flush();
    return 0;
}

}  // namespace kelvara
