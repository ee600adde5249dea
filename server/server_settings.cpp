/*
 * Merges the station file's server settings into options already filled from the command line.
 * Options the command line marked as given are left alone. config_startup_line names the file and
 * the COM device only when a file was actually read.
 */
#include "server/server_settings.h"

#include <optional>

namespace kelvara {

void apply_station_config(const StationConfig& config, ServerOptions& options)
{
    // The file's value applies only when it has one and the command line gave none.
    if (!options.com_port_given && config.bus.com_port)
        options.com_port = *config.bus.com_port;
    if (!options.service_port_given && config.server.port)
        options.service_port = *config.server.port;
    // The loader checked both: each is an IPv4 or an IPv6 address.
    if (!options.bind_address_given && config.server.bind_text) {
        if (const std::optional<IpAddress> address = parse_ip_address(config.server.bind_text->c_str()))
            options.bind_address = *address;
    }
    // A trusted list in the file replaces the loopback defaults outright; an empty list leaves no
    // source trusted.
    if (config.server.trusted) {
        options.trusted.clear();
        for (const std::string& text : *config.server.trusted) {
            // An entry that does not parse is skipped.
            if (const std::optional<IpAddress> address = parse_ip_address(text.c_str()))
                options.trusted.push_back(*address);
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
