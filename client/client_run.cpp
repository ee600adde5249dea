#include "client/client_run.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "client/client_options.h"
#include "client/reply_json.h"
#include "client/reply_output.h"
#include "net/reply_wait.h"
#include "net/server_address.h"
#include "common/decimal.h"
#include "common/version.h"
#include "common/version_option.h"
#include "net/fatal_report.h"
#include "net/temp_records.h"

namespace kelvara {

namespace {

// Sends the request from socket_fd to server and prints the reply to out.
// Returns what failed, if anything.
FatalFailure exchange(int socket_fd, const sockaddr_in& server, const ClientOptions& options,
                      std::chrono::milliseconds reply_wait, std::ostream& out)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = 0;  // any free port
    if (::bind(socket_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0)
        return failure("client: can't bind local address", errno);

    std::uint8_t request[REQUEST_SIZE];
    encode_request(make_request(options.mean, options.first_sensor, options.last_sensor), request);
    if (::sendto(socket_fd, request, REQUEST_SIZE, 0, reinterpret_cast<const sockaddr*>(&server),
                 sizeof server) != static_cast<ssize_t>(REQUEST_SIZE))
        return failure("client: sendto error on socket", errno);

    std::uint8_t reply_bytes[REPLY_SIZE] = {};
    switch (await_reply(socket_fd, server, reply_bytes, reply_wait)) {
    case ReplyWait::arrived:
        break;
    case ReplyWait::timed_out:
        // EINTR: the number an expired wait is reported with.
        return failure("client: no response from server (timeout)", EINTR);
    case ReplyWait::short_reply:
        return failure("client: recvfrom error", EMSGSIZE);
    case ReplyWait::receive_failed:
        return failure("client: recvfrom error", errno);
    }

    if (options.json)
        print_reply_json(out, options, decode_reply(reply_bytes));
    else
        print_reply(out, options, decode_reply(reply_bytes));
    out.flush();
    return {};
}

}  // namespace

std::chrono::milliseconds client_reply_wait(const char* text)
{
    const int ms = read_decimal(text);
    return ms > 0 ? std::chrono::milliseconds(ms) : DEFAULT_REPLY_WAIT;
}

int run_client(int argc, const char* const* argv, std::ostream& out,
               std::chrono::milliseconds reply_wait)
{
    if (version_requested(argc, argv)) {
        print_version(out, "kvquery");
        return 0;
    }
    ClientOptions options;
    parse_client_args(argc, argv, options);
    // Sending to the low 16 bits of another number would reach a port nobody asked for.
    if (!service_port_valid(options.service_port))
        return report_fatal(stderr, failure("client: port number must be 1 to 65535", errno));

    // A JSON document stands alone on standard output: no banner before it.
    if (!options.json || options.show_help)
        out << "Kelvara thermometer client " << KELVARA_VERSION << "\n";
    if (options.show_help) {
        print_client_usage(out, argc > 0 ? argv[0] : nullptr);
        return 0;
    }
    out.flush();

    sockaddr_in server{};
    if (!resolve_server_address(options.server_address, options.service_port, server))
        return report_fatal(stderr, failure("client: host name error", errno));

    const int socket_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (socket_fd < 0)
        return report_fatal(stderr, socket_creation_failure("client: can't open datagram socket", errno));
    const FatalFailure failed = exchange(socket_fd, server, options, reply_wait, out);
    ::close(socket_fd);
    return failed ? report_fatal(stderr, failed) : 0;
}

}  // namespace kelvara
