// kvpage: the CGI program. It takes no arguments; the request comes from the
// environment and standard input, the response goes to standard output.
// Standard error gets one line only when THERM_SERVER is malformed.

#include <csignal>
#include <cstdlib>
#include <iostream>

#include "cgi/kvpage_run.h"

int main()
{
    // A web server that stopped reading must not turn the page into a death
    // by signal: the write fails and kvpage still ends with status 0.
    std::signal(SIGPIPE, SIG_IGN);
    return kelvara::run_kvpage(std::cin, std::cout, kelvara::page_server_wait(std::getenv("KELVARA_PAGE_WAIT_MS")));
}
