#include "net/server_exchange.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/decimal.h"
#include "net/reply_wait.h"

namespace kelvara {

namespace {

// The exchange on socket_fd, which the caller closes.
Exchange exchange_on(int socket_fd, const sockaddr_in& server, const TempRequest& request,
                     std::chrono::milliseconds wait)
{
    Exchange exchange;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = 0;  // any free port
    if (::bind(socket_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0) {
        exchange.failed = ExchangeStep::bind;
        exchange.error = errno;
        return exchange;
    }

    std::uint8_t request_bytes[REQUEST_SIZE];
    encode_request(request, request_bytes);
    if (::sendto(socket_fd, request_bytes, REQUEST_SIZE, 0, reinterpret_cast<const sockaddr*>(&server),
                 sizeof server) != static_cast<ssize_t>(REQUEST_SIZE)) {
        exchange.failed = ExchangeStep::send;
        exchange.error = errno;
        return exchange;
    }

    std::uint8_t reply_bytes[REPLY_SIZE] = {};
    switch (await_reply(socket_fd, server, reply_bytes, wait)) {
    case ReplyWait::arrived:
        exchange.reply = decode_reply(reply_bytes);
        return exchange;
    case ReplyWait::timed_out:
        exchange.failed = ExchangeStep::timed_out;
        return exchange;
    case ReplyWait::short_reply:
        exchange.failed = ExchangeStep::short_reply;
        return exchange;
    case ReplyWait::receive_failed:
        exchange.failed = ExchangeStep::receive_failed;
        exchange.error = errno;
        return exchange;
    }
    return exchange;
}

}  // namespace

std::chrono::milliseconds server_reply_wait(const char* text)
{
    const int ms = read_decimal(text);
    return ms > 0 ? std::chrono::milliseconds(ms) : SERVER_REPLY_WAIT;
}

Exchange exchange_with_server(const sockaddr_in& server, const TempRequest& request, std::chrono::milliseconds wait)
{
    const int socket_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_fd < 0) {
        Exchange exchange;
        exchange.failed = ExchangeStep::socket;
        exchange.error = errno;
        return exchange;
    }
    const Exchange exchange = exchange_on(socket_fd, server, request, wait);
    ::close(socket_fd);
    return exchange;
}

std::optional<Readings> ask_kvserver(const sockaddr_in& server, bool mean, int first, int last,
                                     std::chrono::milliseconds wait)
{
    const Exchange exchange = exchange_with_server(server, make_request(mean, first, last), wait);
    // A request of ours is always well formed: a refusal means the address
    // is not a kvserver.
    if (exchange.failed != ExchangeStep::none || exchange.reply.result != RESULT_OK)
        return std::nullopt;
    if (mean)
        return readings_from_reply(exchange.reply, 1, 1);
    return readings_from_reply(exchange.reply, first, last);
}

}  // namespace kelvara
