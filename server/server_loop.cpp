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

#include "common/sweep_progress.h"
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

int open_service_socket(int service_port, const IpAddress& bind_address, FatalFailure& failed)
{
    const SocketAddress local = socket_address(bind_address, service_port);
    const int sock = ::socket(local.any.sa_family, SOCK_DGRAM, 0);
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
    // Each datagram then brings the kernel's count of those it dropped, for
    // the report; a system without it reports none.
    const int count_drops = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_RXQ_OVFL, &count_drops, sizeof count_drops);

    // An IPv6 address serves IPv6 alone unless it is "::", which serves IPv4
    // too (as IPv4-mapped sources), whatever the system's default
    // (net.ipv6.bindv6only) says.
    if (local.any.sa_family == AF_INET6) {
        const int v6_only = bind_address == IpAddress{} ? 0 : 1;
        ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, sizeof v6_only);
    }
    if (::bind(sock, &local.any, socket_address_length(local)) < 0) {
        failed = failure("server: can't bind local address", errno);
        ::close(sock);
        return -1;
    }
    return sock;
}

ssize_t SystemSocket::receive(std::uint8_t* bytes, std::size_t size, bool wait, SocketAddress& peer,
                              socklen_t& peer_length)
{
    peer = SocketAddress{};
    iovec data{bytes, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint32_t))];
    msghdr message{};
    message.msg_name = &peer;
    message.msg_namelen = sizeof peer;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_TRUNC: a longer datagram reports its true size.
    const ssize_t received = ::recvmsg(fd_, &message, (wait ? 0 : MSG_DONTWAIT) | MSG_TRUNC);
    peer_length = message.msg_namelen;
    if (received < 0)
        return received;
    for (cmsghdr* part = CMSG_FIRSTHDR(&message); part != nullptr; part = CMSG_NXTHDR(&message, part)) {
        if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == SO_RXQ_OVFL &&
            part->cmsg_len >= CMSG_LEN(sizeof kernel_drops_))
            std::memcpy(&kernel_drops_, CMSG_DATA(part), sizeof kernel_drops_);
    }
    return received;
}

ssize_t SystemSocket::send(const std::uint8_t* bytes, std::size_t size, const SocketAddress& peer,
                           socklen_t peer_length)
{
    // A failed send is reported by the caller; MSG_NOSIGNAL keeps a system
    // from raising SIGPIPE for it instead.
    return ::sendto(fd_, bytes, size, MSG_NOSIGNAL, &peer.any, peer_length);
}

LoopState::LoopState(ReportLog::Sink sink, std::chrono::seconds window, Clock::time_point (*clock)())
    : log(std::move(sink), window), now(clock)
{
}

namespace {

bool send_reply(DatagramSocket& socket, const ReplyBytes& reply, const WaitingRequest& to, LoopState& room)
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
// within its source's budget joins the waiters: the sweep under way when it
// can still read all it asks for, else the next.
ServeOutcome take(DatagramSocket& socket, ssize_t size, const std::uint8_t* bytes, WaitingRequest& arrived,
                  LoopState& room)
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
        if (!room.refusals.allow(ip_of(arrived.peer), room.now())) {
            room.log.refusal_dropped(room.now());
            return ServeOutcome::limited;
        }
        else {
            ReplyBytes reply;
            encode_reply(refused_reply(arrived.request), reply.data());
            return send_reply(socket, reply, arrived, room) ? ServeOutcome::answered : ServeOutcome::send_failed;
        }
    case Arrival::reading:
        if (!room.readings.allow(ip_of(arrived.peer), room.now())) {
            room.log.reading_dropped(room.now());
            return ServeOutcome::limited;
        }
        arrived.in_sweep = room.sweeping && arrived.request.first >= room.sweep_first &&
                           arrived.request.last <= room.sweep_last && sensor_being_read() < arrived.request.first;
        room.batch.waiting.push_back(arrived);
        return ServeOutcome::queued;
    }
    return ServeOutcome::ignored;
}

// The next datagram into arrived; its first bytes into bytes. Returns its true
// size or -1 with errno.
ssize_t receive(DatagramSocket& socket, bool wait, std::uint8_t (&bytes)[REQUEST_SIZE], WaitingRequest& arrived)
{
    arrived.in_sweep = false;
    return socket.receive(bytes, REQUEST_SIZE, wait, arrived.peer, arrived.peer_length);
}

// The kernel's drops since the last look go into the report.
void note_kernel_drops(const DatagramSocket& socket, LoopState& room)
{
    const std::uint32_t drops = socket.kernel_drops();
    if (drops != room.kernel_drops_seen) {
        // The kernel's count is 32 bits and wraps; unsigned difference follows it.
        room.log.kernel_dropped(static_cast<std::uint32_t>(drops - room.kernel_drops_seen), room.now());
        room.kernel_drops_seen = drops;
    }
}

// Takes what is queued, without waiting, up to `reads` datagrams or until the
// waiters' room is full. False when a reply could not be sent.
bool drain(DatagramSocket& socket, LoopState& room, std::size_t reads)
{
    bool all_sent = true;
    std::uint8_t bytes[REQUEST_SIZE];
    WaitingRequest arrived;
    for (std::size_t read = 0; read < reads && !room.batch.full(); ++read) {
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
    note_kernel_drops(socket, room);
    return all_sent;
}

// What the sweep's pauses and line calls do (see the bus clock's pause hook):
// a ping when one is due, and the queue read every SWEEP_DRAIN_INTERVAL.
// Allocates nothing: the waiters' room is reserved.
struct SweepHook {
    DatagramSocket* socket;
    LoopState* room;
    bool all_sent;
};

// Replies sent between two looks at the queue after a sweep.
constexpr std::size_t REPLIES_BETWEEN_READS = 64;

void while_sweeping(void* context)
{
    auto& hook = *static_cast<SweepHook*>(context);
    LoopState& room = *hook.room;
    const auto now = std::chrono::steady_clock::now();
    if (room.notifier != nullptr)
        room.notifier->tick(now);
    if (now - room.last_drain < room.drain_interval)
        return;
    room.last_drain = now;
    hook.all_sent = drain(*hook.socket, room, ROUND_READS) && hook.all_sent;
}

// Sweeps the union of the waiters' ranges, reading the queue from inside the
// sweep; the readings of that range, nothing when none waits. False in
// all_sent when a reply could not be sent.
Readings sweep_for_waiters(DatagramSocket& socket, const ReadSensors& sweep, LoopState& room, bool& all_sent)
{
    int sweep_first = SENSOR_COUNT + 1;
    int sweep_last = 0;
    for (WaitingRequest& waiting : room.batch.waiting) {
        waiting.in_sweep = true;
        sweep_first = std::min(sweep_first, static_cast<int>(waiting.request.first));
        sweep_last = std::max(sweep_last, static_cast<int>(waiting.request.last));
    }
    if (sweep_first > sweep_last)
        return Readings::of_range(1, 0);

    // The sweep is timed on the room's clock, for the report of slow sweeps.
    const auto start = room.now();
    room.sweeping = true;
    room.sweep_first = sweep_first;
    room.sweep_last = sweep_last;
    room.last_drain = std::chrono::steady_clock::now();
    // No sensor is read yet: the last sweep's note must not turn away
    // those who come while this one opens the bus.
    note_sensor_read(0);
    SweepHook hook{&socket, &room, true};
    set_pause_hook(while_sweeping, &hook);
    Readings swept = sweep(sweep_first, sweep_last);
    set_pause_hook(nullptr, nullptr);
    room.sweeping = false;
    all_sent = hook.all_sent && all_sent;
    const auto end = room.now();
    room.last_sweep = end - start;
    room.log.sweep_took(sweep_last - sweep_first + 1, room.last_sweep, end);
    return swept;
}

// The sweep's own are answered in arrival order; the rest keep their order
// for the next round. Thousands of replies take a while: the queue is read
// between them too, and what comes waits for the next sweep (the room is
// reserved, so appending moves nothing). False when a reply could not be sent.
bool answer_sweeps_own(DatagramSocket& socket, const Readings& swept, LoopState& room)
{
    RequestBatch& batch = room.batch;
    bool all_sent = true;
    std::size_t kept = 0;
    ReplyBytes reply;
    SweepHook between{&socket, &room, true};
    for (std::size_t i = 0; i < batch.waiting.size(); ++i) {
        if (i % REPLIES_BETWEEN_READS == REPLIES_BETWEEN_READS - 1)
            while_sweeping(&between);
        const WaitingRequest& waiting = batch.waiting[i];
        if (!waiting.in_sweep) {
            batch.waiting[kept++] = waiting;
            continue;
        }
        reply_from_sweep(waiting.request, swept, reply);
        all_sent = send_reply(socket, reply, waiting, room) && all_sent;
        ++batch.count;
    }
    batch.waiting.resize(kept);
    return between.all_sent && all_sent;
}

}  // namespace

ServeOutcome serve_round(DatagramSocket& socket, const ReadSensors& sweep, LoopState& room)
{
    RequestBatch& batch = room.batch;
    batch.count = 0;
    ServeOutcome first = ServeOutcome::answered;
    // Requests left by the last sweep are answered without waiting for more.
    if (batch.waiting.empty()) {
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
        first = take(socket, received, bytes, arrived, room);
        note_kernel_drops(socket, room);
        if (batch.waiting.empty())
            return first;
    }

    // Whatever waits already is taken now, nothing is waited for: what is
    // over its budget leaves the queue here, and the rest share the sweep.
    bool all_sent = drain(socket, room, ROUND_READS - 1);
    const Readings swept = sweep_for_waiters(socket, sweep, room, all_sent);
    all_sent = answer_sweeps_own(socket, swept, room) && all_sent;
    return all_sent && first != ServeOutcome::send_failed ? ServeOutcome::answered : ServeOutcome::send_failed;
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

    const auto room = std::make_unique<LoopState>(write_report_to_stderr, window);
    room->readings.trust(options.trusted);
    room->refusals.trust(options.trusted);
    SystemSocket socket(sock);
    // Under systemd (Type=notify): ready once bound, pings from this loop and
    // from inside a sweep that moves, and what it served; without
    // NOTIFY_SOCKET none of it happens.
    ServiceNotifier notifier(options.service);
    room->notifier = &notifier;
    notifier.ready(ServiceNotifier::Clock::now());
    for (;;) {
        // The loop wakes for the end of a report window even when nothing
        // arrives, so that its summary is written in time. Work that must
        // come round on its own belongs beside the tick. Requests left for
        // the next sweep are served without waiting.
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
        if (!room->batch.waiting.empty())
            timeout_ms = 0;
        pollfd watch{};
        watch.fd = sock;
        watch.events = POLLIN;
        const int ready = ::poll(&watch, 1, timeout_ms);
        room->log.tick(room->now());
        notifier.tick(ServiceNotifier::Clock::now());
        if (ready <= 0 && room->batch.waiting.empty())
            continue;
        if (serve_round(socket, sweep, *room) == ServeOutcome::receive_broken)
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
