#pragma once
// One run of kvmqtt: the command line and the configuration file read, then
// the publishing loop until SIGTERM or SIGINT.

#include <chrono>
#include <csignal>
#include <ostream>
#include <string>

#include "config/station_config.h"
#include "net/server_exchange.h"
#include "mqtt/mosquitto_link.h"
#include "mqtt/station_messages.h"

namespace kelvara {

// What the configuration gives kvmqtt, each setting checked; built by
// kvmqtt_setup.
struct KvmqttSetup {
    StationDescription station;
    bool discovery = true;
    BrokerSettings broker;
    std::string kvserver;  // HOST:PORT, as the log names it
    std::string kvserver_host;
    int kvserver_port = 0;
    int reply_wait_ms = 0;
    // What kvserver adds to each sensor's word: its reply is checked against them.
    WordOffsets offsets{};
    // Between two readings: the interval, or KVMQTT_CYCLE_MS.
    std::chrono::milliseconds cycle{0};
    bool forget = false;  // -forget
};

// Set only by the bench, to run many publish cycles in little time: the time
// between readings in milliseconds, in place of the interval.
inline constexpr const char* CYCLE_VARIABLE = "KVMQTT_CYCLE_MS";

// How long -forget waits for the broker's connection, and then for its
// confirmation of every emptied topic.
inline constexpr std::chrono::milliseconds FORGET_LIMIT{10000};

// The settings of config, with the password read from its file. False, and
// "FILE:LINE: what is wrong" (or without the place, when the file gives none)
// in error, when a setting cannot be used.
bool kvmqtt_setup(const StationConfig& config, KvmqttSetup& setup, std::string& error);

// Runs kvmqtt. Usage goes to out, the log to log; the loop ends when stop
// becomes non-zero (a signal handler sets it). Returns the exit status.
int run_kvmqtt(int argc, const char* const* argv, const char* const* environment, std::ostream& out, std::ostream& log,
               const volatile std::sig_atomic_t& stop);

}  // namespace kelvara
