#include "client/client_run.h"

#include <netinet/in.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "client/client_options.h"
#include "client/reply_json.h"
#include "client/reply_output.h"
#include "common/version.h"
#include "common/version_option.h"
#include "net/fatal_report.h"
#include "net/port_number.h"
#include "net/server_address.h"
#include "net/server_exchange.h"
#include "net/temp_records.h"

namespace kelvara {

namespace {

// What a failed exchange is reported as.
FatalFailure exchange_failure(const Exchange& exchange)
{
    switch (exchange.failed) {
    case ExchangeStep::none:
        break;
    case ExchangeStep::socket:
        return socket_creation_failure("client: can't open datagram socket", exchange.error);
    case ExchangeStep::bind:
        return failure("client: can't bind local address", exchange.error);
    case ExchangeStep::send:
        return failure("client: sendto error on socket", exchange.error);
    case ExchangeStep::timed_out:
        // EINTR: the number an expired wait is reported with.
        return failure("client: no response from server (timeout)", EINTR);
    case ExchangeStep::short_reply:
        return failure("client: recvfrom error", EMSGSIZE);
    case ExchangeStep::receive_failed:
        return failure("client: recvfrom error", exchange.error);
    }
    return {};
}

}  // namespace

int run_client(int argc, const char* const* argv, std::ostream& out, std::chrono::milliseconds reply_wait)
{
    if (version_requested(argc, argv)) {
        print_version(out, "kvquery");
        return 0;
    }
    ClientOptions options;
    parse_client_args(argc, argv, options);
    // Sending to the low 16 bits of another number would reach a port nobody asked for.
    if (!port_number_valid(options.service_port))
        return report_fatal(stderr, failure("client: port number must be 1 to 65535", errno));
    // A wait given on the command line is the user's and stands above the default.
    if (options.wait_text != nullptr) {
        int wait_ms = 0;
        if (!client_wait_from_text(options.wait_text, wait_ms))
            return report_fatal(stderr, failure("client: wait must be 0.1 to 300 seconds", EINVAL));
        reply_wait = std::chrono::milliseconds(wait_ms);
    }

    // A JSON document stands alone on standard output: no banner before it.
    if (!options.json || options.show_help)
        out << "Kelvara thermometer client " << KELVARA_VERSION << "\n";
    if (options.show_help) {
        print_client_usage(out, argc > 0 ? argv[0] : nullptr);
        return 0;
    }
    out.flush();

    // The wait covers the name lookup and the reply together: a name server
    // that never answers costs the wait, not the resolver's own timeouts.
    const auto start = std::chrono::steady_clock::now();
    SocketAddress server;
    if (!resolve_server_address_within(options.server_address, options.service_port, server, reply_wait))
        return report_fatal(stderr, failure("client: host name error", errno));
    const auto looked_up =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const std::chrono::milliseconds left = reply_wait - looked_up;

    const Exchange exchange =
        exchange_with_server(server, make_request(options.mean, options.first_sensor, options.last_sensor),
                             left > std::chrono::milliseconds::zero() ? left : std::chrono::milliseconds::zero());
    if (exchange.failed != ExchangeStep::none)
        return report_fatal(stderr, exchange_failure(exchange));
    if (options.json)
        print_reply_json(out, options, exchange.reply);
    else
        print_reply(out, options, exchange.reply);
    out.flush();
    return 0;
}

}  // namespace kelvara
