#include "server/thermometer_server.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace kelvara {

bool recv_error_repeats(int errno_value)
{
    switch (errno_value) {
    case EBADF:
    case ENOTSOCK:
    case EFAULT:
    case EINVAL:
    case ENOTCONN:
    case EOPNOTSUPP:
        return true;
    default:
        return false;
    }
}

int open_service_socket(int service_port, std::uint32_t bind_address, FatalFailure& failure)
{
    const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) {
        failure = socket_creation_failure("server: can't open datagram socket", errno);
        return -1;
    }
    // A round takes up to RequestBatch::CAPACITY waiting datagrams; the queue
    // must hold that many and the requests that come meanwhile, or the kernel
    // drops a newcomer before the server could share a sweep with it. The
    // system caps the size (net.core.rmem_max); a refusal leaves its default.
    const int receive_buffer = RECEIVE_BUFFER_BYTES;
    ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);

    sockaddr_in local;
    std::memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = bind_address;
    local.sin_port = htons(static_cast<std::uint16_t>(service_port));
    if (::bind(sock, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0) {
        failure = kelvara::failure("server: can't bind local address", errno);
        ::close(sock);
        return -1;
    }
    return sock;
}

namespace {

// The next datagram into slot; returns its true size (MSG_TRUNC makes a
// longer datagram report it) or -1 with errno.
ssize_t receive_into(int sock, int flags, WaitingRequest& slot)
{
    slot.peer = sockaddr_in{};
    slot.peer_length = sizeof slot.peer;
    return ::recvfrom(sock, slot.bytes.data(), REQUEST_SIZE, flags | MSG_TRUNC,
                      reinterpret_cast<sockaddr*>(&slot.peer), &slot.peer_length);
}

void report_number(ReportLog& log, const char* format, int number)
{
    char line[64];
    std::snprintf(line, sizeof line, format, number);
    log.report(line, ReportLog::Clock::now());
}

bool send_reply(int sock, const ReplyBytes& reply, const WaitingRequest& to, ReportLog& log)
{
    // A failed send is reported below; MSG_NOSIGNAL keeps a system from raising
    // SIGPIPE for it instead.
    const ssize_t sent = ::sendto(sock, reply.data(), REPLY_SIZE, MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&to.peer), to.peer_length);
    if (sent < 0 || static_cast<std::size_t>(sent) != REPLY_SIZE) {
        // A short send sets no error number.
        report_number(log, "server: sendto error (%d)\n", sent < 0 ? errno : 0);
        return false;
    }
    return true;
}

bool reads_sensors(const WaitingRequest& waiting)
{
    return request_reads_sensors(decode_request(waiting.bytes.data()));
}

// A refused request needs no sweep: its reply goes out at once, unless its
// source has had its share of them.
ServeOutcome answer_alone(int sock, const WaitingRequest& waiting, const SensorSweep& sweep, ReplyBytes& reply,
                          RefusalLimit& limit, ReportLog& log)
{
    const auto now = ReportLog::Clock::now();
    if (!limit.allow(waiting.peer.sin_addr.s_addr, now)) {
        log.refusal_dropped(now);
        return ServeOutcome::limited;
    }
    answer_batch(&waiting, 1, sweep, &reply);
    return send_reply(sock, reply, waiting, log) ? ServeOutcome::answered : ServeOutcome::send_failed;
}

}  // namespace

ServeOutcome serve_one_request(int sock, const SensorSweep& sweep, RequestBatch& batch, RefusalLimit& limit,
                               ReportLog& log)
{
    batch.count = 0;
    WaitingRequest& first = batch.waiting[0];
    const ssize_t received = receive_into(sock, 0, first);
    if (received < 0) {
        const int number = errno;
        if (recv_error_repeats(number))
            return ServeOutcome::receive_broken;
        report_number(log, "server: recvfrom error (%d)\n", number);
        return ServeOutcome::receive_failed;
    }
    if (static_cast<std::size_t>(received) != REQUEST_SIZE) {
        log.ignored_datagram(static_cast<long long>(received), ReportLog::Clock::now());
        return ServeOutcome::ignored;
    }
    if (!reads_sensors(first))
        return answer_alone(sock, first, sweep, batch.replies[0], limit, log);

    // Whatever waits already shares the sweep; nothing is waited for.
    bool all_sent = true;
    batch.count = 1;
    for (std::size_t taken = 1; taken < RequestBatch::CAPACITY; ++taken) {
        WaitingRequest& next = batch.waiting[batch.count];
        const ssize_t size = receive_into(sock, MSG_DONTWAIT, next);
        if (size < 0) {
            const int number = errno;
            // An empty queue ends the round; a failure that repeats is met
            // again by the next round's receive, which ends the server.
            if (number != EAGAIN && number != EWOULDBLOCK && number != EINTR && !recv_error_repeats(number))
                report_number(log, "server: recvfrom error (%d)\n", number);
            break;
        }
        if (static_cast<std::size_t>(size) != REQUEST_SIZE)
            log.ignored_datagram(static_cast<long long>(size), ReportLog::Clock::now());
        else if (!reads_sensors(next))
            all_sent = answer_alone(sock, next, sweep, batch.replies[batch.count], limit, log) !=
                           ServeOutcome::send_failed &&
                       all_sent;
        else
            ++batch.count;
    }

    answer_batch(batch.waiting.data(), batch.count, sweep, batch.replies.data());
    for (std::size_t i = 0; i < batch.count; ++i)
        all_sent = send_reply(sock, batch.replies[i], batch.waiting[i], log) && all_sent;
    return all_sent ? ServeOutcome::answered : ServeOutcome::send_failed;
}

int run_server(const ServerOptions& options, const SensorSweep& sweep)
{
    // A report whose reader has gone must fail quietly rather than end the
    // server.
    std::signal(SIGPIPE, SIG_IGN);
    FatalFailure failure;
    const int sock = open_service_socket(options.service_port, options.bind_address, failure);
    if (sock < 0)
        return report_fatal(stderr, failure);
    std::printf("Socket Port: %d\nCom Port: COM%d\n\n", options.service_port, options.com_port);

    const auto batch = std::make_unique<RequestBatch>();
    const auto limit = std::make_unique<RefusalLimit>();
    ReportLog log(write_report_to_stderr);
    for (;;) {
        // The loop wakes for the end of a report window even when nothing
        // arrives, so that its summary is written in time.
        int timeout_ms = -1;
        if (const auto end = log.window_end()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*end - ReportLog::Clock::now());
            timeout_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        pollfd watch{};
        watch.fd = sock;
        watch.events = POLLIN;
        const int ready = ::poll(&watch, 1, timeout_ms);
        log.tick(ReportLog::Clock::now());
        if (ready <= 0)
            continue;
        if (serve_one_request(sock, sweep, *batch, *limit, log) == ServeOutcome::receive_broken)
            break;
    }
    const int number = errno;
    ::close(sock);
    return report_fatal(stderr, kelvara::failure("server: recvfrom error", number));
}

}  // namespace kelvara
