#include "config/settings_check.h"

#include <string>
#include <vector>

#include "config/mqtt_files.h"

namespace kelvara {

int check_settings(const ConfigChoice& choice, std::ostream& out, std::ostream& err)
{
    StationConfig config;
    std::vector<std::string> problems;
    if (load_station_config(choice, config, problems) && config.mqtt.present) {
        std::string password;
        read_mqtt_files(config, password, problems);
    }
    if (!problems.empty()) {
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
