#pragma once
// One run of kvrecord: the command line and the configuration file read, then
// the recording loop until SIGTERM or SIGINT (or one cycle, with -once).

#include <csignal>
#include <ostream>
#include <string>

#include "config/station_config.h"
#include "net/server_exchange.h"
#include "record/record_loop.h"

namespace kelvara {

// What the configuration gives kvrecord, each setting checked; built by
// kvrecord_setup.
struct KvrecordSetup {
    RecordSettings record;
    sockaddr_in kvserver{};
    std::chrono::milliseconds reply_wait{0};
    // What kvserver adds to each sensor's word: its reply is checked against them.
    WordOffsets offsets{};
};

// The settings of config. False, with what is wrong in error, when one
// cannot be used.
bool kvrecord_setup(const StationConfig& config, KvrecordSetup& setup, std::string& error);

// Runs kvrecord. Usage goes to out, the log to log; the loop ends when stop
// becomes non-zero (a signal handler sets it). Returns the exit status.
int run_kvrecord(int argc, const char* const* argv, const char* const* environment, std::ostream& out,
                 std::ostream& log, const volatile std::sig_atomic_t& stop);

}  // namespace kelvara
