#include "net/server_exchange.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/decimal.h"
#include "common/status_codes.h"
#include "common/status_text.h"
#include "net/reply_wait.h"

namespace kelvara {

namespace {

// The exchange on socket_fd, which the caller closes.
Exchange exchange_on(int socket_fd, const SocketAddress& server, const TempRequest& request,
                     std::chrono::milliseconds wait)
{
    Exchange exchange;
    // Any local address of the server's family, any free port.
    SocketAddress local;
    local.any.sa_family = server.any.sa_family;
    if (::bind(socket_fd, &local.any, socket_address_length(local)) < 0) {
        exchange.failed = ExchangeStep::bind;
        exchange.error = errno;
        return exchange;
    }

    std::uint8_t request_bytes[REQUEST_SIZE];
    encode_request(request, request_bytes);
    if (::sendto(socket_fd, request_bytes, REQUEST_SIZE, 0, &server.any, socket_address_length(server)) !=
        static_cast<ssize_t>(REQUEST_SIZE)) {
        exchange.failed = ExchangeStep::send;
        exchange.error = errno;
        return exchange;
    }

    std::uint8_t reply_bytes[REPLY_SIZE] = {};
    switch (await_reply(socket_fd, server, reply_bytes, wait, &exchange.reply_size)) {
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

// The highest and lowest word of the chips: 127.9375 and -128 degrees, in
// steps of 1/16 degree (a DS1631 or DS1721 at 12 bits; a DS1621's half
// degrees are among them), the low 4 bits zero.
constexpr long CHIP_WORD_MAX = 32752;
constexpr long CHIP_WORD_MIN = -32768;
constexpr long CHIP_WORD_STEP = 16;

// word is a chip's word with offset added, kept within 16 bits.
bool chip_word_with_offset(std::int16_t word, int offset)
{
    const long chip = static_cast<long>(word) - offset;
    if (chip >= CHIP_WORD_MIN && chip <= CHIP_WORD_MAX && chip % CHIP_WORD_STEP == 0)
        return true;
    // A sum past the word's range stops at its end.
    if (word == INT16_MAX)
        return CHIP_WORD_MAX + offset >= INT16_MAX;
    if (word == INT16_MIN)
        return CHIP_WORD_MIN + offset <= INT16_MIN;
    return false;
}

bool reading_fits(std::int16_t word, int status, const int* offset)
{
    if (status != STATUS_OK)
        return word == 0 && bus_fault_text(status) != nullptr;
    // A kvserver whose file gives no offset sends the chip's word as it is.
    return offset == nullptr || chip_word_with_offset(word, *offset) || chip_word_with_offset(word, 0);
}

bool text_is_ok(const TempReply& reply)
{
    const std::size_t ok_length = 2;
    if (reply.text[0] != TEXT_OK[0] || reply.text[1] != TEXT_OK[1])
        return false;
    for (std::size_t i = ok_length; i < REPLY_TEXT_SIZE; ++i) {
        if (reply.text[i] != 0)
            return false;
    }
    return true;
}

}  // namespace

bool is_kvserver_answer(const TempReply& reply, std::size_t size, const TempRequest& request,
                        const WordOffsets* offsets)
{
    if (size != REPLY_SIZE || reply.result != RESULT_OK || reply.reserved != 0 || !text_is_ok(reply))
        return false;
    const bool mean = request.command == CMD_MEAN;
    for (int n = 1; n <= SENSOR_COUNT; ++n) {
        const std::size_t slot = Readings::slot(n);
        const std::int16_t word = reply.temperature[slot];
        // A status is a signed byte on the wire: its sign is the code's.
        // NOLINTNEXTLINE(bugprone-signed-char-misuse,cert-str34-c)
        const int status = reply.status[slot];
        if (mean && n == 1) {
            if (status != STATUS_OK && status != MEAN_SENSOR_FAILED)
                return false;
        }
        else if (n < request.first || n > request.last) {
            if (word != 0 || status != STATUS_OK)
                return false;
        }
        else if (!reading_fits(word, status, offsets != nullptr ? &(*offsets)[slot] : nullptr)) {
            return false;
        }
    }
    return true;
}

std::chrono::milliseconds server_reply_wait(const char* text)
{
    const int ms = read_decimal(text);
    return ms > 0 ? std::chrono::milliseconds(ms) : SERVER_REPLY_WAIT;
}

Exchange exchange_with_server(const SocketAddress& server, const TempRequest& request, std::chrono::milliseconds wait)
{
    const int socket_fd = ::socket(server.any.sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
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

std::optional<Readings> ask_kvserver(const SocketAddress& server, bool mean, int first, int last,
                                     std::chrono::milliseconds wait, const WordOffsets* offsets)
{
    const TempRequest request = make_request(mean, first, last);
    const Exchange exchange = exchange_with_server(server, request, wait);
    // What reaches a page, a scrape or a broker is kvserver's answer or
    // nothing: a datagram of another size or shape from its address is not
    // one. A request of ours is always well formed, so a refusal means the
    // address is not a kvserver either.
    if (exchange.failed != ExchangeStep::none ||
        !is_kvserver_answer(exchange.reply, exchange.reply_size, request, offsets))
        return std::nullopt;
    if (mean)
        return readings_from_reply(exchange.reply, 1, 1);
    return readings_from_reply(exchange.reply, first, last);
}

Readings no_answer_from_kvserver(int first, int last)
{
    return failed_readings(first, last, STATUS_NO_ANSWER);
}

Readings read_through_server(const SocketAddress& server, int first, int last, std::chrono::milliseconds wait,
                             const WordOffsets* offsets)
{
    return ask_kvserver(server, false, first, last, wait, offsets).value_or(no_answer_from_kvserver(first, last));
}

}  // namespace kelvara
