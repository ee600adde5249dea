#include "server/server_settings.h"

#include <arpa/inet.h>

namespace kelvara {

void apply_station_config(const StationConfig& config, ServerOptions& options)
{
    if (!options.com_port_given && config.bus.com_port)
        options.com_port = *config.bus.com_port;
    if (!options.service_port_given && config.server.port)
        options.service_port = *config.server.port;
    if (!options.bind_address_given && config.server.bind_address)
        options.bind_address = *config.server.bind_address;
    if (config.server.trusted) {
        // The service socket is IPv4: an IPv6 entry such as ::1 matches no sender.
        options.trusted.clear();
        for (const std::string& text : *config.server.trusted) {
            in_addr address{};
            if (::inet_pton(AF_INET, text.c_str(), &address) == 1)
                options.trusted.push_back(address.s_addr);
        }
    }
}

std::string config_startup_line(const StationConfig& config, const ComDevice& com)
{
    if (!config.from_file())
        return {};
    return "server: settings from " + config.file + ", COM" + std::to_string(com.com_port) + " on " + com.name + "\n";
}

}  // namespace kelvara
