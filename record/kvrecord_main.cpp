// kvrecord: records the station's readings, read through kvserver, in an
// SQLite history.

#include <csignal>
#include <iostream>

#include <unistd.h>

#include "record/kvrecord_run.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int /*signal*/)
{
    stop_requested = 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // No SA_RESTART: a signal ends the loop's nap at once.
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A file grown past a size limit shows as a failed write, not as the end
    // of the process.
    std::signal(SIGXFSZ, SIG_IGN);
    return kelvara::run_kvrecord(argc, argv, environ, std::cout, std::cerr, stop_requested);
}
