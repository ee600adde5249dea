#pragma once
// kvserver's settings from the station's configuration file, below its
// command line: what the command line gave stays, the file fills in the rest.

#include <string>

#include "config/com_device.h"
#include "config/station_config.h"
#include "server/server_options.h"

namespace kelvara {

// Takes the file's COM port, service port and bind address into options
// where the command line gave none, and its trusted sources when it gives them.
void apply_station_config(const StationConfig& config, ServerOptions& options);

// The start-up line of a kvserver that read a configuration file, naming the
// file and the device of its COM port (with its line feed); empty without a file.
std::string config_startup_line(const StationConfig& config, const ComDevice& com);

}  // namespace kelvara
