#include "server/server_settings.h"

namespace kelvara {

void apply_station_config(const StationConfig& config, ServerOptions& options)
{
    if (!options.com_port_given && config.bus.com_port)
        options.com_port = *config.bus.com_port;
    if (!options.service_port_given && config.server.port)
        options.service_port = *config.server.port;
    if (!options.bind_address_given && config.server.bind_address)
        options.bind_address = *config.server.bind_address;
}

std::string config_startup_line(const StationConfig& config, const ComDevice& com)
{
    if (!config.from_file())
        return {};
    return "server: settings from " + config.file + ", COM" + std::to_string(com.com_port) + " on " + com.name + "\n";
}

}  // namespace kelvara
