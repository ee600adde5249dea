// kvpage: the CGI program. It takes no arguments (but -version, by hand); the
// request comes from the environment and standard input, the response goes to
// standard output.
// Standard error gets one line only when THERM_SERVER is malformed, the
// configuration file cannot be used, or the history database is there but
// cannot be read.

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

#include "cgi/kvpage_run.h"
#include "common/version_option.h"

int main(int argc, char** argv)
{
    // Run by hand, kvpage says its version; under a web server its arguments
    // are a query's search words (CGI's command line), never an option.
    if (std::getenv("GATEWAY_INTERFACE") == nullptr && kelvara::version_requested(argc, argv)) {
        kelvara::print_version(std::cout, "kvpage");
        return 0;
    }
    // A web server that stopped reading must not turn the page into a death
    // by signal: the write fails and kvpage still ends with status 0.
    std::signal(SIGPIPE, SIG_IGN);
    return kelvara::run_kvpage(environ, std::cin, std::cout);
}
