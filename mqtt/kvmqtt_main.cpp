// kvmqtt: publishes the station's readings, read through kvserver, to an MQTT
// broker, with Home Assistant discovery.

#include <csignal>
#include <iostream>

#include <unistd.h>

#include "mqtt/kvmqtt_run.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int /*signal*/)
{
    stop_requested = 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // No SA_RESTART: a signal ends the loop's wait at once.
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A broker gone mid-write shows as an error, not as the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    return kelvara::run_kvmqtt(argc, argv, environ, std::cout, std::cerr, stop_requested);
}
