#include "server/server_loop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include "server/service_notify.h"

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

int open_service_socket(int service_port, std::uint32_t bind_address, FatalFailure& failed)
{
    const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) {
        failed = socket_creation_failure("server: can't open datagram socket", errno);
        return -1;
    }
    // A round takes every datagram waiting; the queue must hold a burst of
    // them and the requests that come meanwhile, or the kernel drops a
    // newcomer before the server could share a sweep with it. The
    // system caps the size (net.core.rmem_max); a refusal leaves its default.
    const int receive_buffer = RECEIVE_BUFFER_BYTES;
    ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);

    sockaddr_in local;
    std::memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = bind_address;
    local.sin_port = htons(static_cast<std::uint16_t>(service_port));
    if (::bind(sock, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0) {
        failed = failure("server: can't bind local address", errno);
        ::close(sock);
        return -1;
    }
    return sock;
}

ssize_t SystemSocket::receive(std::uint8_t* bytes, std::size_t size, bool wait, sockaddr_in& peer,
                              socklen_t& peer_length)
{
    peer = sockaddr_in{};
    peer_length = sizeof peer;
    // MSG_TRUNC: a longer datagram reports its true size.
    return ::recvfrom(fd_, bytes, size, (wait ? 0 : MSG_DONTWAIT) | MSG_TRUNC, reinterpret_cast<sockaddr*>(&peer),
                      &peer_length);
}

ssize_t SystemSocket::send(const std::uint8_t* bytes, std::size_t size, const sockaddr_in& peer, socklen_t peer_length)
{
    // A failed send is reported by the caller; MSG_NOSIGNAL keeps a system
    // from raising SIGPIPE for it instead.
    return ::sendto(fd_, bytes, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&peer), peer_length);
}

ServerRoom::ServerRoom(ReportLog::Sink sink, std::chrono::seconds window, Clock::time_point (*clock)())
    : log(std::move(sink), window), now(clock)
{
}

namespace {

bool send_reply(DatagramSocket& socket, const ReplyBytes& reply, const WaitingRequest& to, ServerRoom& room)
{
    const ssize_t sent = socket.send(reply.data(), REPLY_SIZE, to.peer, to.peer_length);
    if (sent < 0 || static_cast<std::size_t>(sent) != REPLY_SIZE) {
        // A short send sets no error number.
        room.log.send_failed(sent < 0 ? errno : 0, room.now());
        return false;
    }
    return true;
}

// Deals with one datagram by its kind; a request that reads the sensors
// within its source's budget joins the batch, to be answered after the sweep.
ServeOutcome take(DatagramSocket& socket, ssize_t size, const std::uint8_t* bytes, WaitingRequest& arrived,
                  ServerRoom& room)
{
    switch (sort_arrival(bytes, static_cast<long long>(size), arrived.peer, arrived.request)) {
    case Arrival::stray:
        room.log.ignored_datagram(static_cast<long long>(size), room.now());
        return ServeOutcome::ignored;
    case Arrival::from_port_zero:
        room.log.from_port_zero(room.now());
        return ServeOutcome::unanswerable;
    case Arrival::refused:
        // Needs no sweep: the reply goes out at once.
        if (!room.refusals.allow(arrived.peer.sin_addr.s_addr, room.now())) {
            room.log.refusal_dropped(room.now());
            return ServeOutcome::limited;
        }
        else {
            ReplyBytes reply;
            encode_reply(refused_reply(arrived.request), reply.data());
            return send_reply(socket, reply, arrived, room) ? ServeOutcome::answered : ServeOutcome::send_failed;
        }
    case Arrival::reading:
        if (!room.readings.allow(arrived.peer.sin_addr.s_addr, room.now())) {
            room.log.reading_dropped(room.now());
            return ServeOutcome::limited;
        }
        room.batch.waiting[room.batch.count++] = arrived;
        return ServeOutcome::answered;
    }
    return ServeOutcome::ignored;
}

// The next datagram into arrived; its first bytes into bytes. Returns its true
// size or -1 with errno.
ssize_t receive(DatagramSocket& socket, bool wait, std::uint8_t (&bytes)[REQUEST_SIZE], WaitingRequest& arrived)
{
    return socket.receive(bytes, REQUEST_SIZE, wait, arrived.peer, arrived.peer_length);
}

}  // namespace

ServeOutcome serve_one_request(DatagramSocket& socket, const ReadSensors& sweep, ServerRoom& room)
{
    RequestBatch& batch = room.batch;
    batch.count = 0;
    std::uint8_t bytes[REQUEST_SIZE];
    WaitingRequest arrived;
    const ssize_t received = receive(socket, true, bytes, arrived);
    if (received < 0) {
        const int number = errno;
        if (recv_error_repeats(number))
            return ServeOutcome::receive_broken;
        room.log.receive_failed(number, room.now());
        return ServeOutcome::receive_failed;
    }
    const ServeOutcome first = take(socket, received, bytes, arrived, room);
    if (batch.count == 0)
        return first;

    // Whatever waits already is taken now, nothing is waited for: what is
    // over its budget leaves the queue here, and the rest share the sweep.
    bool all_sent = true;
    for (std::size_t reads = 1; reads < ROUND_READS && batch.count < RequestBatch::CAPACITY; ++reads) {
        const ssize_t size = receive(socket, false, bytes, arrived);
        if (size < 0) {
            const int number = errno;
            // An empty queue ends the round; a failure that repeats is met
            // again by the next round's receive, which ends the server.
            if (number != EAGAIN && number != EWOULDBLOCK && number != EINTR && !recv_error_repeats(number))
                room.log.receive_failed(number, room.now());
            break;
        }
        all_sent = take(socket, size, bytes, arrived, room) != ServeOutcome::send_failed && all_sent;
    }

    // The sweep is timed on the room's clock, for the report of slow sweeps.
    struct {
        const ReadSensors* sweep;
        int sensors;
    } round{&sweep, 0};
    const ReadSensors counted = [&round](int first, int last) {
        round.sensors = last - first + 1;
        return (*round.sweep)(first, last);
    };
    const auto start = room.now();
    answer_batch(batch.waiting.data(), batch.count, counted, batch.replies.data());
    if (round.sensors > 0) {
        const auto end = room.now();
        room.last_sweep = end - start;
        room.log.sweep_took(round.sensors, room.last_sweep, end);
    }
    for (std::size_t i = 0; i < batch.count; ++i)
        all_sent = send_reply(socket, batch.replies[i], batch.waiting[i], room) && all_sent;
    return all_sent ? ServeOutcome::answered : ServeOutcome::send_failed;
}

int run_server(const ServerOptions& options, const ReadSensors& sweep, std::chrono::seconds window)
{
    // A report whose reader has gone must fail quietly rather than end the
    // server.
    std::signal(SIGPIPE, SIG_IGN);
    FatalFailure failed;
    const int sock = open_service_socket(options.service_port, options.bind_address, failed);
    if (sock < 0)
        return report_fatal(stderr, failed);
    std::printf("Socket Port: %d\nCom Port: COM%d\n\n", options.service_port, options.com_port);

    const auto room = std::make_unique<ServerRoom>(write_report_to_stderr, window);
    SystemSocket socket(sock);
    // Under systemd (Type=notify): ready once bound, pings from this loop and
    // what it served; without NOTIFY_SOCKET none of it happens.
    ServiceNotifier notifier;
    notifier.ready(ServiceNotifier::Clock::now());
    for (;;) {
        // The loop wakes for the end of a report window even when nothing
        // arrives, so that its summary is written in time. Work that must
        // come round on its own belongs beside the tick.
        int timeout_ms = -1;
        if (const auto end = room->log.window_end()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*end - room->now());
            timeout_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        // And for the watchdog's next ping, so that an idle server pings too.
        if (const auto due = notifier.next_ping()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - ServiceNotifier::Clock::now());
            const int ping_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
            timeout_ms = timeout_ms < 0 ? ping_ms : std::min(timeout_ms, ping_ms);
        }
        pollfd watch{};
        watch.fd = sock;
        watch.events = POLLIN;
        const int ready = ::poll(&watch, 1, timeout_ms);
        room->log.tick(room->now());
        notifier.tick(ServiceNotifier::Clock::now());
        if (ready <= 0)
            continue;
        if (serve_one_request(socket, sweep, *room) == ServeOutcome::receive_broken)
            break;
        // The requests this round's sweep answered, when one ran.
        if (room->batch.count > 0)
            notifier.swept(room->batch.count, room->last_sweep, static_cast<long long>(std::time(nullptr)));
        notifier.tick(ServiceNotifier::Clock::now());
    }
    const int number = errno;
    ::close(sock);
    return report_fatal(stderr, kelvara::failure("server: recvfrom error", number));
}

}  // namespace kelvara
