#pragma once
// The files [mqtt] names, checked when kvmqtt starts (and by kvserver -check)
// rather than met at every connection attempt: the password file and the
// TLS CA, certificate and key. Each must be a regular file (a link to one
// counts as one) of a bounded size, read without ever waiting on it.

#include <string>
#include <vector>

#include "config/station_config.h"

namespace kelvara {

// The password file holds one line; anything longer is not one.
inline constexpr std::size_t MAX_PASSWORD_FILE_BYTES = 4096;
// A CA bundle of every public authority is about 200 KiB.
inline constexpr std::size_t MAX_PEM_FILE_BYTES = 1024 * 1024;

// Reads the password (the first line of password_file, when [mqtt] names
// one) and checks the TLS files; appends "FILE:LINE: what is wrong" for each
// problem, with the line that names the file. The password file must hold a
// non-empty first line and be unreadable to other users (its group may read
// it: the service's group, root:kelvara 0640, is the usual way to hand it over).
// The CA and certificate files must hold a PEM certificate, the key file a
// PEM private key. True when there is no problem.
bool read_mqtt_files(const StationConfig& config, std::string& password, std::vector<std::string>& problems);

// The same with the first problem alone, as kvmqtt says it when it stops.
bool read_mqtt_files(const StationConfig& config, std::string& password, std::string& error);

}  // namespace kelvara
