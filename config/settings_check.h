#pragma once
// The check of the settings file before a restart (kvserver -check): the file
// read as every program reads it (kvserver, kvpage, kvprobe and kvmqtt, every
// section) and the files [mqtt] names read as kvmqtt reads them, with every
// problem said rather than the first.

#include <ostream>

#include "config/station_config.h"

namespace kelvara {

// Writes "FILE: OK" to out and returns 0, or writes each problem as
// "FILE:LINE: what is wrong" (or "FILE: what is wrong") to err and returns 1.
// The files are read with this process's rights: run it as the user of the
// services to see what they would see.
int check_settings(const ConfigChoice& choice, std::ostream& out, std::ostream& err);

}  // namespace kelvara
